#pragma once

// The main program's side of the fax viewer server orvessa: CFaxViewer is one viewer window of
// the server, CFaxViewers the main window's list of them. Each open viewer owns one server
// object (made through the class factory, which starts the server when needed) and hears its
// events through a hidden holder object; printing uses an object of its own.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CFaxViewer;

inline constexpr int kFaxViewerClosed = 4; // FV_Closed

// The bus the clients use (the session bus unless a test sets its own).
void SetFaxViewerBus(std::function<QDBusConnection()> bus);

// Holds the server object of one viewer and receives its events. Never shown.
class TFaxViewDummyForm : public QObject {
    Q_OBJECT
public:
    using Callback =
        std::function<void(int message, int param, const std::string& text, CFaxViewer* viewer)>;

    TFaxViewDummyForm();
    ~TFaxViewDummyForm() override;

    // Makes the server object; throws std::runtime_error when it cannot be made.
    void Connect();
    // Calls a member of the object; throws with the server's text on an error.
    QVariantList Call(const QString& member, const QVariantList& arguments = {});
    // Gives the object back (also done on destruction).
    void Release();
    const QString& Path() const { return path_; }

    CFaxViewer* Viewer = nullptr;
    Callback OnEvent;

public slots:
    void DVPOrvessaEvent(int message, int param1, int param2, const QString& text);

private:
    QDBusConnection bus_;
    QString path_;
};

class CFaxViewer {
public:
    using Callback = std::function<void(int message, int param, const std::string& text,
                                        std::uint32_t userData)>;
    CFaxViewer() = default;
    ~CFaxViewer();
    CFaxViewer(const CFaxViewer&) = delete;
    CFaxViewer& operator=(const CFaxViewer&) = delete;

    // The holder of the open viewer window, or null when none can be opened.
    TFaxViewDummyForm* OpenViewer();
    bool ShowTIFF(const std::string& faxFile);
    bool MonitorFile(const std::string& faxFile);
    bool AddFile(const std::string& faxFile);
    bool SetShowFileList(int show);
    // Prints through a new server object; true when the whole fax printed.
    bool PrintFax(const std::string& faxFile);
    void CloseViewer();
    void OnViewerEvent(int message, int param, const std::string& text, CFaxViewer* viewer);

    bool IsOpen() const { return holder_ != nullptr; }
    TFaxViewDummyForm* Holder() const { return holder_; }

    std::uint32_t UserData = 0;
    Callback OnEvent;

private:
    TFaxViewDummyForm* holder_ = nullptr;
};

class CFaxViewers {
public:
    CFaxViewers() = default;
    ~CFaxViewers() { Clear(); }
    CFaxViewers(const CFaxViewers&) = delete;
    CFaxViewers& operator=(const CFaxViewers&) = delete;

    CFaxViewer* AddViewer();
    CFaxViewer* Get(int index) const;
    void Delete(int index);
    void Clear();
    int Count() const { return static_cast<int>(viewers_.size()); }
    // Whether a server object can be made: tried once in the life of the list.
    bool ServerAvailable();
    int Availability() const { return available_; }

private:
    std::vector<std::unique_ptr<CFaxViewer>> viewers_;
    int available_ = -1;
};

// Shows a fax in a new viewer of the list: added, opened and the file shown; false when a step
// fails.
bool ShowFaxInViewer(CFaxViewers& viewers, const std::string& faxFile);

// The program's fax viewer clients: a list that exists only while the server can be used. A
// list whose server could not be used is dropped, so a server installed later is seen by the
// next try.
class FaxViewerClients {
public:
    // Whether a new list's server can be used (default: the list's own try).
    using Probe = std::function<bool(CFaxViewers& list)>;

    explicit FaxViewerClients(Probe probe = {}) : probe_(std::move(probe)) {}
    FaxViewerClients(const FaxViewerClients&) = delete;
    FaxViewerClients& operator=(const FaxViewerClients&) = delete;

    void SetProbe(Probe probe) { probe_ = std::move(probe); }
    // True when the list exists, made now if the server can be used.
    bool Ensure();
    bool Exist() const { return list_ != nullptr; }
    // Frees the list; its viewers close.
    void Free();
    // A new viewer of the list (made ready first); null when there is none.
    CFaxViewer* AddViewer();
    // Shows a fax in a new viewer while the list exists; no try to make it.
    bool Show(const std::string& faxFile);

private:
    Probe probe_;
    std::unique_ptr<CFaxViewers> list_;
};
