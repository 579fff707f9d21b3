/*
 * Shows, watches and prints fax files through a viewer server reached over D-Bus. A CFaxViewers
 * list owns CFaxViewer objects; an open one has a TFaxViewDummyForm, which stands for one remote
 * object and must Connect before it can Call. Events travel the other way, from the bus slot
 * through the form's OnEvent to the viewer and on to its user. The form reports errors by
 * throwing, and the viewer turns them into false or null. FaxViewerClients keeps a list only after
 * the server was found to be available.
 */
#include "foundation/core/faxviewer.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>

#include <stdexcept>

namespace {

constexpr const char* kBusName = "org.pellix.Automation.Orvessa.DVPOrvessa";
constexpr const char* kFactoryPath = "/org/pellix/Automation/Orvessa/DVPOrvessa";
constexpr const char* kFactoryInterface = "org.pellix.ClassFactory";
constexpr const char* kInterface = "org.pellix.Orvessa.IDVPOrvessa";
constexpr const char* kEvents = "org.pellix.Orvessa.IDVPOrvessaEvents";
constexpr const char* kObjectInterface = "org.pellix.Automation.Object";
// Long enough for the bus to start the server.
constexpr int kCallTimeoutMs = 30000;

// A function-local static is built on first use, so the source can be set without regard to the
// order in which globals are initialised.
std::function<QDBusConnection()>& busSource() {
    static std::function<QDBusConnection()> source;
    return source;
}

QDBusConnection viewerBus() {
    return busSource() ? busSource()() : QDBusConnection::sessionBus();
}

// The server is another process with its own working directory, where a relative path could name a
// different file.
QString absolute(const std::string& file) {
    if (file.empty()) return {};
    return QFileInfo(QString::fromStdString(file)).absoluteFilePath();
}

} // namespace

// Affects only forms created afterwards, because each takes its bus in the constructor. An empty
// function brings back the session bus.
void SetFaxViewerBus(std::function<QDBusConnection()> bus) {
    busSource() = std::move(bus);
}

// =============================================================================================

TFaxViewDummyForm::TFaxViewDummyForm() : bus_(viewerBus()) {
    setObjectName("FaxViewDummyForm");
}

// An exception leaving a destructor would end the program.
TFaxViewDummyForm::~TFaxViewDummyForm() {
    try {
        Release();
    } catch (...) {
    }
}

// Does nothing while an object is held. Otherwise it blocks until the server answers or the
// timeout passes, and throws when no object path comes back; path_ then stays empty, so Call keeps
// refusing.
void TFaxViewDummyForm::Connect() {
    if (!path_.isEmpty()) return;
    QDBusMessage m =
        QDBusMessage::createMethodCall(kBusName, kFactoryPath, kFactoryInterface, "CreateInstance");
    const QDBusMessage reply = bus_.call(m, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw std::runtime_error(reply.errorMessage().toStdString());
    path_ = qvariant_cast<QDBusObjectPath>(reply.arguments().at(0)).path();
    if (path_.isEmpty()) throw std::runtime_error("no object");
    // Subscribes to this one object's path, so events of other viewers do not arrive here. Release
    // must disconnect with the same path and signature.
    bus_.connect(kBusName, path_, kEvents, "OnEvent", this,
                 SLOT(DVPOrvessaEvent(int, int, int, QString)));
}

QVariantList TFaxViewDummyForm::Call(const QString& member, const QVariantList& arguments) {
    if (path_.isEmpty()) throw std::runtime_error("not connected");
    QDBusMessage m = QDBusMessage::createMethodCall(kBusName, path_, kInterface, member);
    m.setArguments(arguments);
    const QDBusMessage reply = bus_.call(m, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error(reply.errorMessage().toStdString());
    return reply.arguments();
}

void TFaxViewDummyForm::Release() {
    if (path_.isEmpty()) return;
    const QString path = path_;
    // Cleared before the bus calls, so a second Release, such as the destructor's after
    // CloseViewer, returns at once and the remote object is released once.
    path_.clear();
    bus_.disconnect(kBusName, path, kEvents, "OnEvent", this,
                    SLOT(DVPOrvessaEvent(int, int, int, QString)));
    bus_.call(QDBusMessage::createMethodCall(kBusName, path, kObjectInterface, "Release"),
              QDBus::Block, kCallTimeoutMs);
}

void TFaxViewDummyForm::DVPOrvessaEvent(int message, int param1, int, const QString& text) {
    if (OnEvent) OnEvent(message, param1, text.toStdString(), Viewer);
}

// =============================================================================================

CFaxViewer::~CFaxViewer() {
    CloseViewer();
}

// An open viewer hands back its existing form, without contacting the server again.
TFaxViewDummyForm* CFaxViewer::OpenViewer() {
    if (holder_) return holder_;
    auto* holder = new TFaxViewDummyForm;
    holder->Viewer = this;
    holder->OnEvent = [this](int message, int param, const std::string& text, CFaxViewer* v) {
        OnViewerEvent(message, param, text, v);
    };
    // Stored before connecting because CloseViewer, used on failure, finds the form through
    // holder_.
    holder_ = holder;
    try {
        holder->Connect();
        holder->Call("CreateControl");
        holder->Call("ShowControl", {1});
    } catch (...) {
        CloseViewer();
        return nullptr;
    }
    return holder_;
}

// True means that the server answered both calls without an error; its returned values are not
// looked at.
bool CFaxViewer::ShowTIFF(const std::string& faxFile) {
    if (!holder_) return false;
    try {
        holder_->Call("SetShowFileList", {0});
        holder_->Call("ShowTIFF", {absolute(faxFile), QString(" "), 0});
        return true;
    } catch (...) {
        return false;
    }
}

// Only the exact name "x" is sent as it stands; through absolute() it would turn into a path in
// the current directory.
bool CFaxViewer::MonitorFile(const std::string& faxFile) {
    if (!holder_) return false;
    try {
        holder_->Call("SetShowFileList", {0});
        // "x" asks for a look at the watched file now: it is no file name.
        holder_->Call("MonitorFile", {faxFile == "x" ? QString("x") : absolute(faxFile)});
        return true;
    } catch (...) {
        return false;
    }
}

bool CFaxViewer::AddFile(const std::string& faxFile) {
    if (!holder_) return false;
    try {
        holder_->Call("AddFile", {absolute(faxFile), 0, QString()});
        return true;
    } catch (...) {
        return false;
    }
}

bool CFaxViewer::SetShowFileList(int show) {
    if (!holder_) return false;
    try {
        holder_->Call("SetShowFileList", {show});
        return true;
    } catch (...) {
        return false;
    }
}

// Works without OpenViewer: it uses a remote object of its own, which the form's destructor
// releases on success and failure alike. Success needs a first return value of 1; an empty reply
// counts as failure.
bool CFaxViewer::PrintFax(const std::string& faxFile) {
    try {
        TFaxViewDummyForm printer;
        printer.Connect();
        const QVariantList result = printer.Call("Print", {QString(), absolute(faxFile), 0, -1, 1});
        return !result.isEmpty() && result.at(0).toInt() == 1;
    } catch (...) {
        return false;
    }
}

void CFaxViewer::CloseViewer() {
    TFaxViewDummyForm* holder = holder_;
    if (!holder) return;
    // Cleared first, so a nested CloseViewer finds nothing to do and the other methods already see
    // a closed viewer.
    holder_ = nullptr;
    // No event may come back into a viewer that closed.
    holder->OnEvent = nullptr;
    holder->Viewer = nullptr;
    try {
        holder->Release();
    } catch (...) {
    }
    // It may be the sender of the event being handled.
    holder->deleteLater();
}

// Closes before passing the event on, so the user's handler finds no form in place and may call
// OpenViewer again.
void CFaxViewer::OnViewerEvent(int message, int param, const std::string& text, CFaxViewer*) {
    if (message == kFaxViewerClosed) CloseViewer();
    if (OnEvent) OnEvent(message, param, text, UserData);
}

// =============================================================================================

CFaxViewer* CFaxViewers::AddViewer() {
    viewers_.push_back(std::make_unique<CFaxViewer>());
    return viewers_.back().get();
}

CFaxViewer* CFaxViewers::Get(int index) const {
    if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
    return viewers_[static_cast<std::size_t>(index)].get();
}

// Ignores a bad index, whereas Get throws. Later viewers move down: after Delete(0), the one at
// index 1 is at index 0.
void CFaxViewers::Delete(int index) {
    try {
        if (index < 0 || index >= Count()) return;
        viewers_.erase(viewers_.begin() + index);
    } catch (...) {
    }
}

void CFaxViewers::Clear() {
    while (!viewers_.empty())
        Delete(0);
}

bool CFaxViewers::ServerAvailable() {
    if (available_ == -1) {
        // -1 means not asked yet. The answer is set to 0 ahead of the attempt, so an exception
        // leaves "not available" in place, and later calls reuse it without waiting on the bus.
        available_ = 0;
        try {
            TFaxViewDummyForm probe;
            probe.Connect();
            available_ = 1;
        } catch (...) {
        }
    }
    return available_ == 1;
}

// The new viewer stays in the list whatever the result.
bool ShowFaxInViewer(CFaxViewers& viewers, const std::string& faxFile) {
    CFaxViewer* viewer = viewers.AddViewer();
    return viewer->OpenViewer() && viewer->ShowTIFF(faxFile);
}

// =============================================================================================

bool FaxViewerClients::Ensure() {
    if (list_) return true;
    try {
        list_ = std::make_unique<CFaxViewers>();
        if (probe_ ? probe_(*list_) : list_->ServerAvailable()) return true;
    } catch (...) {
    }
    list_.reset();
    return false;
}

// Destroys the viewers, closing the open ones; pointers obtained from AddViewer are invalid
// afterwards.
void FaxViewerClients::Free() {
    list_.reset();
}

CFaxViewer* FaxViewerClients::AddViewer() {
    return Ensure() ? list_->AddViewer() : nullptr;
}

// Does not call Ensure: without a list from an earlier Ensure or AddViewer it returns false.
bool FaxViewerClients::Show(const std::string& faxFile) {
    return list_ && ShowFaxInViewer(*list_, faxFile);
}
