#pragma once

// The automation class of the fax viewer server: one object per client request, each with at
// most one view window. Refusals and failed prints answer with the D-Bus error kFailedError.

#include "TFaxViewer/faxviewform.h"
#include "platform/automation/automation.h"

#include <QPointer>
#include <QWidget>

namespace faxview {

inline constexpr const char* kOrvessaProgId = "Orvessa.DVPOrvessa";
inline constexpr const char* kOrvessaInterface = "org.pellix.Orvessa.IDVPOrvessa";
inline constexpr const char* kOrvessaEvents = "org.pellix.Orvessa.IDVPOrvessaEvents";
inline constexpr const char* kFailedError = "org.pellix.Orvessa.Error.Failed";
// The value that makes an object the master (it then never starts the exit after it).
inline constexpr qint32 kMasterGuard = 0x4F525653;

QString OrvessaXml();

class TDVPOrvessaImpl : public platform::automation::Object {
public:
    TDVPOrvessaImpl() = default;
    ~TDVPOrvessaImpl() override;

    void AddFile(const QString& fileName, qint32 id, const QString& caption);
    void ShowControl(qint32 how);
    void TriggerOnEvent(qint32 message, qint32 param2, qint32 param3, const QString& param4);
    qint32 CreateControl();
    qint32 Count();
    void Clear();
    void RemoveFile(qint32 id);
    qint32 ShowTIFF(const QString& fileName, const QString& caption, qint32 index);
    QString Title();
    void SetTitle(const QString& title);
    qint32 PagesInFile(const QString& fileName);
    qint32 HWNDPosition();
    void SetHWNDPosition(qint32 window);
    qint32 ShowFileList();
    void SetShowFileList(qint32 show);
    qint32 IsActive();
    qint32 Master();
    void SetMaster(qint32 value);
    void MonitorFile(const QString& fileName);
    qint32 WindowHandle();
    qint32 Print(const QString& printer, const QString& document, qint32 fromPage, qint32 toPage,
                 qint32 copies);

    TFaxViewForm* ViewForm() const { return viewForm_.data(); }
    bool IsMaster() const { return master_; }
    // The window's callback: the event goes to the client; on FV_Closed the window goes.
    void OnViewerFormEvent(int message, int param, const std::string& text);

private:
    TFaxViewForm& form();
    bool master_ = false;
    QPointer<TFaxViewForm> viewForm_;
};

// The class as the automation layer serves it.
platform::automation::ClassDescription OrvessaClass();

// The hidden main form of the server program: never shown.
class THiddenForm : public QWidget {
public:
    THiddenForm();
};

} // namespace faxview
