#include "foundation/gui/formkit.h"
#include "foundation/testsupport/guitest.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

class FormKit : public GuiTest {};

// Enter in a field presses none of the kit's buttons; labels show markup as it stands.
TEST_F(FormKit, ButtonsWaitForAClickAndLabelsShowPlainText) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new QLineEdit(&dialog);
    QPushButton* ok = formkit::button("OKButton", "OK", &dialog);
    QLabel* caller = formkit::valueLabel("CallerLabel", &dialog, "<b>Ann</b>");
    layout->addWidget(edit);
    layout->addWidget(ok);
    layout->addWidget(caller);
    int clicks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++clicks; });
    dialog.show();
    edit->setFocus();

    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(dialog.findChild<QPushButton*>("OKButton"), ok);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(dialog.findChild<QLabel*>("CallerLabel"), caller);
    EXPECT_EQ(caller->textFormat(), Qt::PlainText);
    EXPECT_EQ(caller->text(), "<b>Ann</b>");
}

} // namespace
