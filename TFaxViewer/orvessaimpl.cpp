/*
 * Carries out automation clients' calls on a fax view window, at most one per object, and builds
 * the description under which the automation layer serves the class. A call arrives by name
 * through the member table in OrvessaClass; members that need the window reach it through form(),
 * which refuses until CreateControl has made one. Counting a file's pages and printing a document
 * take only a file name, so they work without a window. Events go the other way, from the window
 * through OnViewerFormEvent to the client as "OnEvent". After FV_Closed the object forgets its
 * window, and CreateControl may make a new one.
 */
#include "TFaxViewer/orvessaimpl.h"

#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

namespace faxview {

using platform::automation::Failure;

namespace {

std::string local(const QString& text) {
    return platform::automation::fromBus(text);
}

// Every failure of a member is the class's error with its text.
template <class F> auto guarded(F&& body) {
    // A Failure passes through unchanged, so a refusal from form() inside the body keeps its own
    // text; other standard exceptions are turned into a Failure with their what().
    try {
        return body();
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure(e.what());
    }
}

} // namespace

// The window is detached before close(), because closing reports through the callback, which holds
// this object's address. deleteLater() leaves the deletion to the event loop, which main runs once
// more for it after the server is gone.
TDVPOrvessaImpl::~TDVPOrvessaImpl() {
    if (TFaxViewForm* f = viewForm_.data()) {
        // No event may reach a client whose object is gone.
        f->DetachOwner();
        f->close();
        f->deleteLater();
    }
}

TFaxViewForm& TDVPOrvessaImpl::form() {
    // The QPointer turns null by itself when the window is destroyed, so this one test covers a
    // window never made and one already gone.
    if (!viewForm_) throw Failure("No form created");
    return *viewForm_;
}

void TDVPOrvessaImpl::OnViewerFormEvent(int message, int param, const std::string& text) {
    // A failed send is swallowed: it must not unwind into the window that made the callback, nor
    // skip the clean-up below.
    try {
        emitEvent("OnEvent", {message, param, 0, platform::automation::toBus(text)});
    } catch (...) {
    }
    if (message == FV_Closed) {
        // The window is still running its own callback here, so it may only be deleted later.
        // Clearing the pointer at once makes form() refuse from now on, not just from the
        // deletion.
        if (TFaxViewForm* f = viewForm_.data()) {
            f->DetachOwner();
            f->deleteLater();
        }
        viewForm_.clear();
    }
}

void TDVPOrvessaImpl::AddFile(const QString& fileName, qint32 id, const QString& caption) {
    // The form takes the caption before the id, the reverse of the client's order.
    guarded([&] { return form().AddFile(local(fileName), local(caption), id); });
}

void TDVPOrvessaImpl::ShowControl(qint32 how) {
    TFaxViewForm& f = form();
    if (how != 0) {
        f.show();
        f.raise();
    } else {
        f.hide();
    }
}

void TDVPOrvessaImpl::TriggerOnEvent(qint32 message, qint32 param2, qint32 param3,
                                     const QString& param4) {
    // Goes straight to the client and past OnViewerFormEvent, so a closing message sent this way
    // leaves the window and viewForm_ as they are.
    emitEvent("OnEvent", {message, param2, param3, param4});
}

qint32 TDVPOrvessaImpl::CreateControl() {
    // A repeated call keeps the window and returns the same id. The callback captures this, which
    // is why both ways of dropping the window detach it first.
    if (!viewForm_) {
        viewForm_ = new TFaxViewForm;
        viewForm_->SetViewerEvent([this](int message, int param, const std::string& text,
                                         void*) { OnViewerFormEvent(message, param, text); },
                                  this);
    }
    return static_cast<qint32>(viewForm_->winId());
}

qint32 TDVPOrvessaImpl::Count() {
    return form().PageCount();
}

void TDVPOrvessaImpl::Clear() {
    form().ClearPages();
}

void TDVPOrvessaImpl::RemoveFile(qint32 id) {
    form().RemoveFile(id);
}

qint32 TDVPOrvessaImpl::ShowTIFF(const QString& fileName, const QString&, qint32) {
    TFaxViewForm& f = form();
    // A relative name is resolved against the server's working directory. An empty name stays
    // empty, and the two remaining arguments are accepted but not used.
    const std::string file =
        fileName.isEmpty() ? std::string() : QFileInfo(fileName).absoluteFilePath().toStdString();
    return guarded([&] { return f.ShowFile(file); });
}

QString TDVPOrvessaImpl::Title() {
    return platform::automation::toBus(form().Title());
}

void TDVPOrvessaImpl::SetTitle(const QString& title) {
    form().SetTitle(local(title));
}

qint32 TDVPOrvessaImpl::PagesInFile(const QString& fileName) {
    // The qualified name is needed: inside the class the plain one would find this member again.
    return static_cast<qint32>(faxview::PagesInFile(local(fileName)));
}

qint32 TDVPOrvessaImpl::HWNDPosition() {
    return static_cast<qint32>(form().AnchorWindow());
}

void TDVPOrvessaImpl::SetHWNDPosition(qint32 window) {
    form().SetAnchorWindow(window);
}

qint32 TDVPOrvessaImpl::ShowFileList() {
    return form().ShowFileList() ? 1 : 0;
}

void TDVPOrvessaImpl::SetShowFileList(qint32 show) {
    form().SetShowFileList(show != 0);
}

qint32 TDVPOrvessaImpl::IsActive() {
    return viewForm_ ? 1 : 0;
}

qint32 TDVPOrvessaImpl::Master() {
    return master_ ? 1 : 0;
}

void TDVPOrvessaImpl::SetMaster(qint32 value) {
    // Every value but the guard clears the flag, so SetMaster(12) makes Master() answer 0, even
    // for an object that was master before.
    master_ = value == kMasterGuard;
}

void TDVPOrvessaImpl::MonitorFile(const QString& fileName) {
    guarded([&] {
        form().MonitorFile(local(fileName));
        return 0;
    });
}

qint32 TDVPOrvessaImpl::WindowHandle() {
    return static_cast<qint32>(form().winId());
}

qint32 TDVPOrvessaImpl::Print(const QString& printer, const QString& document, qint32 fromPage,
                              qint32 toPage, qint32 copies) {
    CPrinter request;
    request.PrinterName = local(printer);
    request.Document =
        document.isEmpty() ? std::string() : QFileInfo(document).absoluteFilePath().toStdString();
    request.FromPage = fromPage;
    request.ToPage = toPage;
    request.Copies = copies;
    CImageInfo holder;
    const bool ok = guarded([&] { return PrintFaxFile(request, holder); });
    // A print that returns false leaves its reason in the holder; the fixed text stands in when
    // there is none. The client therefore sees either 1 or an error, not a 0.
    if (!ok) throw Failure(holder.ErrorText.empty() ? "!Exception during Print" : holder.ErrorText);
    return 1;
}

platform::automation::ClassDescription OrvessaClass() {
    using namespace platform::automation;
    ClassDescription d;
    d.progId = kOrvessaProgId;
    d.classId = "{FDEFBC57-7F27-44F4-BB97-D28E03748897}";
    d.typeLibraryId = "{D70C638A-7397-4D11-8F11-4057F6874003}";
    d.version = "1.0";
    d.description = "Dovrin Pro Fax Viewer";
    d.interfaceXml = OrvessaXml();
    d.interfaceName = kOrvessaInterface;
    d.eventsInterface = kOrvessaEvents;
    // Started by the bus it ends with its last object (after a short grace, which also lets the
    // request that started it arrive); by hand 6000 ms after it.
    d.exit = {ExitRule::Mode::AfterLastObject, 500, 6000};
    d.create = [] { return std::make_unique<TDVPOrvessaImpl>(); };
    using T = TDVPOrvessaImpl;
    // The keys are the names clients call over the bus, so renaming a C++ member must leave its
    // key alone.
    d.members["AddFile"] = bind(&T::AddFile);
    d.members["ShowControl"] = bind(&T::ShowControl);
    d.members["TriggerOnEvent"] = bind(&T::TriggerOnEvent);
    d.members["CreateControl"] = bind(&T::CreateControl);
    d.members["Count"] = bind(&T::Count);
    d.members["Clear"] = bind(&T::Clear);
    d.members["RemoveFile"] = bind(&T::RemoveFile);
    d.members["ShowTIFF"] = bind(&T::ShowTIFF);
    d.members["Title"] = bind(&T::Title);
    d.members["SetTitle"] = bind(&T::SetTitle);
    d.members["PagesInFile"] = bind(&T::PagesInFile);
    d.members["HWNDPosition"] = bind(&T::HWNDPosition);
    d.members["SetHWNDPosition"] = bind(&T::SetHWNDPosition);
    d.members["ShowFileList"] = bind(&T::ShowFileList);
    d.members["SetShowFileList"] = bind(&T::SetShowFileList);
    d.members["IsActive"] = bind(&T::IsActive);
    d.members["Master"] = bind(&T::Master);
    d.members["SetMaster"] = bind(&T::SetMaster);
    d.members["MonitorFile"] = bind(&T::MonitorFile);
    d.members["WindowHandle"] = bind(&T::WindowHandle);
    d.members["Print"] = bind(&T::Print);
    d.failureError = kFailedError;
    // Anything else a member throws is still the class's error (see guarded); this only logs.
    d.onFailure = [](Object&, const std::string&) {};
    return d;
}

THiddenForm::THiddenForm() {
    setObjectName("HiddenForm");
    setWindowTitle("Dovrin Pro Multi Fax Viewer");
    auto* l = new QVBoxLayout(this);
    auto* panel = new QLabel(this);
    // The label and layout have this form as parent and are deleted with it.
    panel->setObjectName("Panel1");
    l->addWidget(panel);
}

} // namespace faxview
