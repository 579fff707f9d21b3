#pragma once

// "Auto generate mailboxes based on file": asks for the folder whose wave files become one
// mailbox each. The mailbox window makes it through its import factory and reads Folder after OK.

#include "mailbox/mailboxform.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QToolButton;

class TMailboxImportForm : public QDialog, public MailboxImportDialog {
    Q_OBJECT
public:
    explicit TMailboxImportForm(QWidget* parent = nullptr);

    // Modal; 1 after OK (Folder then holds the edit's text), else 0.
    int ShowModal() override;
    void OKButtonClick();
    void BrowseClick();

    QLineEdit* FolderEdit = nullptr;
    QToolButton* FolderEditBrowse = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
};
