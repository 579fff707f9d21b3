/*
 * Asks for a date and a time in one modal window and returns them as a single TDateTime.
 * PickDateTimeCaptioned creates the dialog, fills in the initial moment, runs it and takes Picked,
 * which OKButtonClick sets from the two edits. A result of 0 stands for no choice.
 */
#include "widgets/picktimedialog.h"

#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "widgets/weektimeframe.h"

#include <QBoxLayout>
#include <QDateEdit>
#include <QGroupBox>
#include <QLocale>
#include <QPushButton>
#include <QTimeEdit>

TPickTimeDialog::TPickTimeDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("TPickTimeDialog");
    setWindowTitle("Dovrin Pro");
    GroupBox1 = new QGroupBox("Time ", this);
    GroupBox1->setObjectName("GroupBox1");
    BlindDateStartDate = new QDateEdit(GroupBox1);
    BlindDateStartDate->setObjectName("BlindDateStartDate");
    BlindDateStartDate->setDisplayFormat(QLocale().dateFormat(QLocale::LongFormat));
    BlindDateStartDate->setCalendarPopup(true);
    // Qt's own lower limit for a date edit is 14 September 1752; without this line an earlier
    // initial date could not be shown.
    BlindDateStartDate->setMinimumDate(QDate(100, 1, 1));
    BlindDateStartTime = new QTimeEdit(GroupBox1);
    BlindDateStartTime->setObjectName("BlindDateStartTime");
    BlindDateStartTime->setDisplayFormat("HH:mm:ss");
    auto* group = new QHBoxLayout(GroupBox1);
    group->addWidget(BlindDateStartDate, 1);
    group->addWidget(BlindDateStartTime);

    OKButton = formkit::button("OKButton", "OK", this);
    OKButton->setDefault(true);
    CancelButton = formkit::button("CancelButton", "Cancel", this);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });

    auto* content = new QVBoxLayout;
    content->addWidget(GroupBox1);
    content->addStretch(1);
    content->addWidget(formkit::buttonRow(this, {{OKButton, QDialogButtonBox::AcceptRole},
                                                 {CancelButton, QDialogButtonBox::RejectRole}}));
    formkit::setDesignedLayout(this, content, QSize(320, 110));
}

void TPickTimeDialog::OKButtonClick() {
    // Picked is written before accept ends the modal run, since the caller reads it right
    // afterwards. Cancel leaves it untouched.
    Picked = TDateTime::Compose(FromQDate(BlindDateStartDate->date()),
                                FromQTime(BlindDateStartTime->time()));
    accept();
}

TDateTime PickDateTimeCaptioned(const std::string& caption, TDateTime initial) {
    TPickTimeDialog* dialog = nullptr;
    // When the form can't be created the caller gets 0, the same answer as after Cancel.
    if (!SafeCreateForm(dialog)) return TDateTime(0.0);
    dialog->BlindDateStartDate->setDate(ToQDate(initial));
    dialog->BlindDateStartTime->setTime(ToQTime(initial.TimeOnly()));
    dialog->GroupBox1->setTitle(QString::fromStdString(caption));
    const int result = ExecModal(dialog);
    // The value is copied out while the dialog still exists; deleteLater then frees it from the
    // event loop.
    const TDateTime picked = dialog->Picked;
    dialog->deleteLater();
    return result == QDialog::Accepted ? picked : TDateTime(0.0);
}

TDateTime PickDateTime(TDateTime initial) {
    // The empty caption replaces the group title "Time " set in the constructor, so the group
    // shows no title.
    return PickDateTimeCaptioned("", initial);
}
