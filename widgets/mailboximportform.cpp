/*
 * Builds and runs the dialog that asks for a folder of wave files. The path can be typed or chosen
 * with BrowseClick, which only fills the edit; OKButtonClick then copies the edit into Folder and
 * closes the dialog. The caller starts it with ShowModal and should read Folder only after a
 * result of 1.
 */
#include "widgets/mailboximportform.h"

#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"

#include <QBoxLayout>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

TMailboxImportForm::TMailboxImportForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TMailboxImportForm");
    setWindowTitle("Auto generate mailboxes based on file");

    auto* label = formkit::valueLabel("Label1", this, "Folder where wave files are located");
    FolderEdit = new QLineEdit(this);
    FolderEdit->setObjectName("FolderEdit");
    FolderEditBrowse = new QToolButton(this);
    FolderEditBrowse->setObjectName("FolderEditBrowse");
    FolderEditBrowse->setText("...");
    FolderEditBrowse->setIcon(formkit::themeIcon("folder-open"));
    FolderEditBrowse->setCursor(Qt::PointingHandCursor);
    FolderEditBrowse->setToolTip("Browse for the folder");
    label->setBuddy(FolderEdit);

    OKButton = formkit::button("OKButton", "OK", this);
    OKButton->setToolTip("Exit and save changes");
    OKButton->setDefault(true);
    CancelButton = formkit::button("CancelButton", "Cancel", this);
    CancelButton->setToolTip("Exit and don't save changes ");
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    // Cancel goes straight to reject, so Folder keeps the value it had before.
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    connect(FolderEditBrowse, &QToolButton::clicked, this, [this] { BrowseClick(); });

    auto* edit = new QHBoxLayout;
    edit->addWidget(FolderEditBrowse);
    edit->addWidget(FolderEdit, 1);
    auto* content = new QVBoxLayout;
    content->addWidget(label);
    content->addLayout(edit);
    content->addStretch(1);
    content->addWidget(formkit::buttonRow(this, {{OKButton, QDialogButtonBox::AcceptRole},
                                                 {CancelButton, QDialogButtonBox::RejectRole}}));
    formkit::setDesignedLayout(this, content, QSize(380, 120));
}

int TMailboxImportForm::ShowModal() {
    return ExecModal(this) == QDialog::Accepted ? 1 : 0;
}

// The text is taken as typed, without checking that the folder exists. Folder is set before
// accept, so it is ready when ShowModal returns.
void TMailboxImportForm::OKButtonClick() {
    Folder = FolderEdit->text().toStdString();
    accept();
}

void TMailboxImportForm::BrowseClick() {
    QFileDialog dialog(this, "Folder where wave files are located", FolderEdit->text());
    dialog.setObjectName("FolderDialog");
    // Qt wants this option set before other dialog properties, and ShowDirsOnly takes effect only
    // in the Directory file mode set below.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // Cancelling the folder dialog leaves the typed path as it was.
    if (ExecModal(&dialog) != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (!chosen.isEmpty()) FolderEdit->setText(chosen.first());
}
