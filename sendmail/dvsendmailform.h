#pragma once

// "Dovrin Send Mail": takes the mail jobs of the queue, sends them one at a time (dial-up, MP3,
// SMTP and/or MAPI), retries, reports each result to the run named in the job and closes itself
// 10 seconds after the last one.

#include "platform/clock.h"
#include "sendmail/sendmailhooks.h"
#include "sendmail/sendmailitem.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTemporaryDir;
class QTreeWidget;

class TDVSendMailForm : public QWidget {
    Q_OBJECT
public:
    // instance marks the jobs this window takes; empty: a new one of its own.
    explicit TDVSendMailForm(QWidget* parent = nullptr, std::string instance = {});
    ~TDVSendMailForm() override;

    int LoadMailQueue();
    // The first pending mail due before this second; with dueNow also one due in it (the
    // redial timer fires at the very second its mail was put off to).
    CSendMailItem* PickNextMail(bool dueNow = false);
    bool FinishMail(bool sent, const std::string& reason);
    void ReportMailResult(CSendMailItem* item, bool sent, const std::string& reason);
    void RemoveTempFile();
    void UpdateQueueView();
    bool AllMailDone() const;
    void ShowCurrentMail();
    // USER_RELOAD_QUEUE.
    void WMUser();

    void FormShow();
    void MainTimerTimer();
    void SendMailTimerTimer();
    void RASStartTimerTimer();
    void CloseTimerTimer();
    void TimeoutTimerTimer();
    void Memo2Click();
    void AbortButtonClick();
    void FormClose();

    void SendCurrentMail();
    std::string PrepareMp3Attachment(const std::string& wave, int maxSize, const std::string& ext,
                                     int bitRate);
    void OnRasEvent(bool error, const std::string& text);

    void AddStatus(const std::string& line);

    const std::string& Instance() const { return instance_; }
    CSendMailItem* CurrentItem() const { return current_; }
    const std::vector<std::unique_ptr<CSendMailItem>>& Items() const { return items_; }
    bool Closed() const { return closed_; }
    bool Closing() const { return closing_; }
    // The folder of the current mail's own files (its MP3, its MAPI copy); empty when none.
    std::string MailFolder() const;

    // Controls, named as objectName.
    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* ToEdit = nullptr;
    QLineEdit* SubjectEdit = nullptr;
    QPlainTextEdit* BodyMemo = nullptr;
    QLineEdit* AttachmentEdit = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QPushButton* AbortButton = nullptr;

    platform::Timer MainTimer;
    platform::Timer SendMailTimer;
    platform::Timer RASStartTimer;
    platform::Timer CloseTimer;
    platform::Timer TimeoutTimer;

    std::string MP3Note;
    bool MP3Attached = false;
    std::string LastFailure;
    std::string ErrorText;

signals:
    // The window closed (by itself, by the time-out, by "Abort" or by hand).
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct SmtpRun;
    void attemptDone(bool sent, const std::string& reason);
    void smtpDone(bool sent, const std::string& error);
    void closeWindow();
    std::string ensureMailFolder();
    std::string mailText(const char* value, const char* defaultText);

    std::string instance_;
    std::vector<std::unique_ptr<CSendMailItem>> items_;
    CSendMailItem* current_ = nullptr;
    bool allDone_ = false;
    bool closed_ = false;
    bool closing_ = false;
    bool aborting_ = false;
    bool mapiSent_ = false;
    std::unique_ptr<QTemporaryDir> mailFolder_;
    std::string staleFolder_; // a mail folder that could not be removed
    std::shared_ptr<SmtpRun> smtp_;
    platform::WorkerThread smtpThread_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool shownOnce_ = false;
};
