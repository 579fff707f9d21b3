/*
 * Runs the automation class: its objects, the server that offers them on the session bus and the
 * links that feed them events. AutomationStartup describes the class and starts the server;
 * StartAutomationServer then makes the main window's own object through that server if the
 * settings ask for it. Events from the line, the mailbox and speech look up that object and call
 * one of its triggers, which emits a signal on the objects registered in the shared state. Without
 * the main window's object these events are dropped, even if clients hold objects.
 */
#include "app/dovrincom.h"

#include "app/appservices.h"
#include "app/mainform.h"
#include "app/mainformhooks.h"
#include "foundation/core/log.h"
#include "foundation/core/process.h"
#include "mailbox/hooks.h"
#include "platform/automation/registration.h"
#include "platform/clock.h"
#include "telephony/hooks.h"
#include "telephony/playaudio.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <algorithm>
#include <strings.h>

using platform::automation::bind;
using platform::automation::fromBus;
using platform::automation::toBus;

namespace {

// Made by the first object's constructor and dropped by the last object's destructor, so code that
// can run with no object alive has to test it for null.
std::unique_ptr<DovrinAutomationShared> shared;
std::unique_ptr<platform::automation::Server> server;
TDovrinCOMImpl* mainObject = nullptr;

void log(const std::string& text) {
    WriteDebugLine("AUTO: " + text);
}

} // namespace

DovrinAutomationShared* AutomationShared() {
    return shared.get();
}

// =============================================================================================
// The objects

TDovrinCOMImpl::TDovrinCOMImpl() {
    if (!shared) shared = std::make_unique<DovrinAutomationShared>();
    std::lock_guard lock(shared->Lock);
    shared->AutomationObjects.push_back(this);
}

TDovrinCOMImpl::~TDovrinCOMImpl() {
    // What the object still plays stops with it, and tells nobody.
    if (Player) {
        // Cleared before Stop, so that a callback from the stop cannot reach a half-destroyed
        // object.
        Player->m_Callbacks.done = nullptr;
        Player->Stop();
    }
    if (!shared) return;
    // Carried out of the block, because the lock has to be let go before the shared state is
    // reset: the mutex is part of that state, and a locked mutex must not be destroyed.
    std::size_t left;
    {
        std::lock_guard lock(shared->Lock);
        auto& list = shared->AutomationObjects;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        left = list.size();
    }
    // The last object takes the shared lists with it.
    if (left == 0) shared.reset();
    if (mainObject == this) mainObject = nullptr;
}

void TDovrinCOMImpl::SetError(const std::string& text) {
    Error = 1;
    ErrorStr = text;
}

// Emits the event on the registered objects, whichever one it was called on, so a trigger called
// by one client is heard by the others too. The try is per object: one failure does not keep the
// event from the rest.
void TDovrinCOMImpl::fireAll(const char* event, const QVariantList& arguments) {
    if (!shared) return;
    // The mutex is recursive, so code reached from emitEvent on this thread can take it again.
    std::lock_guard lock(shared->Lock);
    // A copy: a sink's failure or a release during the walk leaves the walk intact.
    const std::vector<TDovrinCOMImpl*> objects = shared->AutomationObjects;
    for (TDovrinCOMImpl* o : objects) {
        try {
            o->emitEvent(QString::fromLatin1(event), arguments);
        } catch (...) {
            log(std::string("an event failed: ") + event);
        }
    }
}

void TDovrinCOMImpl::TriggerOnTone(const QString& Key) {
    fireAll("OnTone", {Key});
}
void TDovrinCOMImpl::TriggerOnCallerID(const QString& RealName, const QString& FriendlyName,
                                       const QString& Number) {
    fireAll("OnCallerID", {RealName, FriendlyName, Number});
}
void TDovrinCOMImpl::TriggerOnRing(qint32 RingNumber) {
    fireAll("OnRing", {RingNumber});
}
void TDovrinCOMImpl::TriggerOnModemConnected() {
    fireAll("OnModemConnected");
}
void TDovrinCOMImpl::TriggerOnModemDisconnect() {
    fireAll("OnModemDisconnect");
}
void TDovrinCOMImpl::TriggerOnCallConnected() {
    fireAll("OnCallConnected");
}
void TDovrinCOMImpl::TriggerOnCallDisconnected() {
    fireAll("OnCallDisconnected");
}
void TDovrinCOMImpl::TriggerOnNewMessage(const QString& RealName, const QString& FriendlyName,
                                         const QString& PhoneNumber, const QString& MessageFile,
                                         const QString& Status) {
    fireAll("OnNewMessage", {RealName, FriendlyName, PhoneNumber, MessageFile, Status});
}
void TDovrinCOMImpl::TriggerOnSpeakDone() {
    fireAll("OnSpeakDone");
}
void TDovrinCOMImpl::TriggerDialError(qint32 ErrorCode) {
    fireAll("OnDialError", {ErrorCode});
}
void TDovrinCOMImpl::TriggerOnWaveDone() {
    fireAll("OnWaveDone");
}
void TDovrinCOMImpl::TriggerOnGreetingStart() {
    fireAll("OnGreetingStart");
}
void TDovrinCOMImpl::TriggerOnGreetingDone() {
    fireAll("OnGreetingDone");
}
void TDovrinCOMImpl::TriggerOnRecordStart() {
    fireAll("OnRecordStart");
}
void TDovrinCOMImpl::TriggerOnRecordDone() {
    fireAll("OnRecordDone");
}
// For calls reported by the line, Status is 1 for success and 0 for failure; a client calling the
// trigger may pass another number.
void TDovrinCOMImpl::TriggerOnCallOutDone(qint32 id, qint32 Status) {
    fireAll("OnCallOutDone", {id, Status});
}

// Unlike fireAll it picks its receivers, and the signal carries only Rule and Question. With Name
// "menu" an object named "menu" gets it and one named "Menu" does not.
void TDovrinCOMImpl::TriggerOnQuestion(const QString& Name, const QString& Rule,
                                       const QString& Question) {
    if (!shared) return;
    std::lock_guard lock(shared->Lock);
    // Emptied at the start: answers a handler adds afterwards stay (events are asynchronous, so
    // they come after this trigger has returned).
    shared->AnswerList.clear();
    shared->ResponseList.clear();
    shared->TransitionList.clear();
    const std::string name = fromBus(Name);
    const std::vector<TDovrinCOMImpl*> objects = shared->AutomationObjects;
    for (TDovrinCOMImpl* o : objects) {
        // The lists are empty by now, so a question that matches no object, such as one with an
        // empty Name, still discards the earlier answers.
        if (o->QuestionName.empty() || o->QuestionName != name) continue;
        try {
            o->emitEvent("OnQuestion", {Rule, Question});
        } catch (...) {
            log("an event failed: OnQuestion");
        }
    }
}

QString TDovrinCOMImpl::get_QuestionName() {
    return toBus(QuestionName);
}

void TDovrinCOMImpl::put_QuestionName(const QString& value) {
    QuestionName = fromBus(value);
    // In whatever letter case it is written, this one value is stored as "yes": after "BUILD>=41"
    // the property reads back "yes", and the object takes questions of that name.
    if (::strcasecmp(QuestionName.c_str(), "build>=41") == 0) QuestionName = "yes";
}

// The three lists are common to all objects: answers from several clients land in one list, and a
// TriggerOnQuestion on any object empties it.
void TDovrinCOMImpl::AddAnswer(const QString& Value) {
    if (shared) shared->AnswerList.push_back(fromBus(Value));
}
void TDovrinCOMImpl::AddResponse(const QString& Value) {
    if (shared) shared->ResponseList.push_back(fromBus(Value));
}
void TDovrinCOMImpl::AddTransition(const QString& Value) {
    if (shared) shared->TransitionList.push_back(fromBus(Value));
}

// After one failure two reads give 1, then 0, while ErrorStr keeps its text.
qint32 TDovrinCOMImpl::get_Error() {
    const qint32 e = Error;
    Error = 0;
    return e;
}

QString TDovrinCOMImpl::get_ErrorStr() {
    return toBus(ErrorStr);
}

// =============================================================================================
// The class

platform::automation::ClassDescription DovrinCOMClass() {
    using namespace platform::automation;
    // Qt has to know the record types before it can carry them over the bus, so they are
    // registered ahead of the members that use them.
    RegisterAutomationRecords();
    ClassDescription d;
    d.progId = kDovrinProgId;
    d.classId = "{3F4C8D99-4DCE-43D5-BEBB-74C3CF5AADB5}";
    d.typeLibraryId = "{6EF175B4-42E6-41BF-91EB-62D2D154AB92}";
    d.version = "3.0";
    d.description = "Dovrin COM Interface";
    d.interfaceXml = DovrinCOMXml();
    d.interfaceName = kDovrinInterface;
    d.eventsInterface = kDovrinEvents;
    d.exit = {ExitRule::Mode::Never, 0};
    d.create = [] { return std::make_unique<TDovrinCOMImpl>(); };
    // The cast holds because create makes nothing but TDovrinCOMImpl objects. A failed member thus
    // shows up in Error and ErrorStr of the object it was called on.
    d.onFailure = [](Object& self, const std::string& message) {
        static_cast<TDovrinCOMImpl&>(self).SetError(message);
    };
    auto& m = d.members;
    m["TriggerOnTone"] = bind(&TDovrinCOMImpl::TriggerOnTone);
    m["TriggerOnCallerID"] = bind(&TDovrinCOMImpl::TriggerOnCallerID);
    m["TriggerOnRing"] = bind(&TDovrinCOMImpl::TriggerOnRing);
    m["TriggerOnModemConnected"] = bind(&TDovrinCOMImpl::TriggerOnModemConnected);
    m["TriggerOnModemDisconnect"] = bind(&TDovrinCOMImpl::TriggerOnModemDisconnect);
    m["TriggerOnCallConnected"] = bind(&TDovrinCOMImpl::TriggerOnCallConnected);
    m["TriggerOnCallDisconnected"] = bind(&TDovrinCOMImpl::TriggerOnCallDisconnected);
    m["TriggerOnNewMessage"] = bind(&TDovrinCOMImpl::TriggerOnNewMessage);
    m["TriggerOnSpeakDone"] = bind(&TDovrinCOMImpl::TriggerOnSpeakDone);
    m["TriggerDialError"] = bind(&TDovrinCOMImpl::TriggerDialError);
    m["TriggerOnWaveDone"] = bind(&TDovrinCOMImpl::TriggerOnWaveDone);
    m["TriggerOnGreetingStart"] = bind(&TDovrinCOMImpl::TriggerOnGreetingStart);
    m["TriggerOnGreetingDone"] = bind(&TDovrinCOMImpl::TriggerOnGreetingDone);
    m["TriggerOnRecordStart"] = bind(&TDovrinCOMImpl::TriggerOnRecordStart);
    m["TriggerOnRecordDone"] = bind(&TDovrinCOMImpl::TriggerOnRecordDone);
    m["TriggerOnCallOutDone"] = bind(&TDovrinCOMImpl::TriggerOnCallOutDone);
    m["TriggerOnQuestion"] = bind(&TDovrinCOMImpl::TriggerOnQuestion);
    m["QuestionName"] = bind(&TDovrinCOMImpl::get_QuestionName);
    m["SetQuestionName"] = bind(&TDovrinCOMImpl::put_QuestionName);
    m["AddAnswer"] = bind(&TDovrinCOMImpl::AddAnswer);
    m["AddResponse"] = bind(&TDovrinCOMImpl::AddResponse);
    m["AddTransition"] = bind(&TDovrinCOMImpl::AddTransition);
    m["Error"] = bind(&TDovrinCOMImpl::get_Error);
    m["ErrorStr"] = bind(&TDovrinCOMImpl::get_ErrorStr);
    // The members of the phone book, the lists, the line and audio come with their own files.
    BindListMembers(m);
    BindLineMembers(m);
    return d;
}

// =============================================================================================
// The server of the process

platform::automation::Server* DovrinAutomationServer() {
    return server.get();
}

std::optional<int> AutomationStartup(const std::vector<std::string>& arguments) {
    return AutomationStartup(arguments, QDBusConnection::sessionBus());
}

// Returns an exit code when the start-up step ends the run, else nothing. Nothing does not mean
// that the class is served: a failed start is only logged, which is why CreateDovrinComObject asks
// serving() first.
std::optional<int> AutomationStartup(const std::vector<std::string>& arguments,
                                     QDBusConnection connection) {
    using namespace platform::automation;
    // A second start in the same process first drops the server and the main object of the one
    // before.
    AutomationShutdown();
    ClassDescription d = DovrinCOMClass();
    // Comes before the server is built, since the description is moved into the server below and
    // must not be used afterwards.
    const StartupStep step = runStartupStep(d, arguments, CProcess::ProgramFile());
    if (!step.error.empty()) log(step.error);
    if (step.exitCode) return step.exitCode;
    server = std::make_unique<Server>(std::move(d));
    // Clients' objects go and the name is given back while the application still runs.
    static bool hooked = false;
    // Hooked once per process, as another start would add the same handlers again; without an
    // application object the flag stays false and a later start can still hook. The post routine
    // covers an application destroyed without aboutToQuit. When both run, the second finds nothing
    // left to do.
    if (QCoreApplication::instance() && !hooked) {
        hooked = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         [] { AutomationShutdown(); });
        qAddPostRoutine([] { AutomationShutdown(); });
    }
    if (const QStringList problems = server->checkMembers(); !problems.isEmpty())
        log("the class: " + problems.join("; ").toStdString());
    server->setActivated(step.switches.activated());
    // Never the system bus or TCP: the session bus's same-user rule is the check.
    if (!server->start(connection))
        log("the automation server cannot serve: " + server->lastError().toStdString());
    else
        log("serving " + server->busName().toStdString());
    return std::nullopt;
}

// The object goes first, because ReleaseMainAutomationObject needs the server to release it. A
// repeated call finds both pointers null and does nothing.
void AutomationShutdown() {
    ReleaseMainAutomationObject();
    server.reset();
}

bool AutomationClientsHoldObjects() {
    return server && server->clientObjectCount() > 0;
}

TDovrinCOMImpl* MainAutomationObject() {
    return mainObject;
}

bool CreateDovrinComObject(TDovrinCOMImpl*& object) {
    object = nullptr;
    if (!server || !server->serving()) return false;
    object = static_cast<TDovrinCOMImpl*>(server->createLocal());
    return object != nullptr;
}

void ReleaseMainAutomationObject() {
    TDovrinCOMImpl* o = mainObject;
    // Cleared before the release, so an event raised while the object goes away finds no main
    // object. If the server is already gone, only the pointer is dropped.
    mainObject = nullptr;
    if (o && server) server->release(o);
}

// Brings the main window's object in line with the AXServer setting: 0 releases it, another value
// makes it if it is not there yet. With AXServer 0 or after a failed creation the web companion is
// not started either.
void StartAutomationServer(const AutomationServerSite& site) {
    if (site.readInt("AXServer", "0") == 0) {
        ReleaseMainAutomationObject();
        return;
    }
    if (!mainObject) {
        site.showStatus(72);
        // Off until the creation succeeded: a start that ends inside it leaves the server off.
        site.writeString("AXServer", "0");
        TDovrinCOMImpl* made = nullptr;
        // A failure leaves AXServer at 0, so the next call takes the release branch at the top
        // instead of trying again, until the setting is turned on anew.
        if (!CreateDovrinComObject(made)) {
            site.showStatus(73);
            return;
        }
        mainObject = made;
        site.showStatus(74);
        site.writeString("AXServer", "1");
        platform::clock().waitDispatching(500);
    }
    if (site.readInt("RunWebServer", "0") != 0) {
        site.showStatus(96);
        if (site.startWebCompanion)
            site.startWebCompanion();
        else
            log("skipped: the web companion");
    }
}

void StartAutomationServer(TMainForm& form) {
    AutomationServerSite site;
    site.readInt = [&](const std::string& name, const std::string& def) {
        return form.Setup().ReadInt(name, def);
    };
    site.writeString = [&](const std::string& name, const std::string& value) {
        form.Setup().WriteString(name, value);
    };
    site.showStatus = [&](int number) { form.SetStatus(form.GetString(number)); };
    site.startWebCompanion = [] { StartWebCompanion(); };
    StartAutomationServer(site);
}

// Called from the telephony sink, so an exception ends here instead of passing into the code that
// raised the event.
void FireAutomationSpeakDoneEvent() {
    try {
        if (TDovrinCOMImpl* o = MainAutomationObject()) o->TriggerOnSpeakDone();
    } catch (...) {
        WriteDebugLine("\t!ETriggerOnSpeakDone");
    }
}

// =============================================================================================
// The seams

namespace {

// The line's events reach the clients through the main window's object, while it exists.
class AutomationEvents final : public MainEventSink {
public:
    // Each handler looks the object up when its event comes, so the sink can be installed before
    // the object exists and outlive it. That object is only the way in: its trigger signals the
    // other live objects too.
    void OnTone(const std::string& tone) override {
        if (TDovrinCOMImpl* o = MainAutomationObject()) o->TriggerOnTone(toBus(tone));
    }
    void OnDialError(int error) override {
        if (TDovrinCOMImpl* o = MainAutomationObject()) o->TriggerDialError(error);
    }
    void OnCallConnected() override {
        if (TDovrinCOMImpl* o = MainAutomationObject()) o->TriggerOnCallConnected();
    }
    void OnModemConnected() override {
        if (TDovrinCOMImpl* o = MainAutomationObject()) o->TriggerOnModemConnected();
    }
    void OnRing(int ring) override {
        if (TDovrinCOMImpl* o = MainAutomationObject()) o->TriggerOnRing(ring);
    }
    void OnCallerID(const std::string& realName, const std::string& friendlyName,
                    const std::string& number) override {
        if (TDovrinCOMImpl* o = MainAutomationObject())
            o->TriggerOnCallerID(toBus(realName), toBus(friendlyName), toBus(number));
    }
    void OnModemDisconnect() override {
        if (TDovrinCOMImpl* o = MainAutomationObject()) o->TriggerOnModemDisconnect();
    }
    void OnCallDisconnected() override {
        if (TDovrinCOMImpl* o = MainAutomationObject()) o->TriggerOnCallDisconnected();
    }
    void OnCallOutDone(std::int32_t id, bool success) override {
        if (TDovrinCOMImpl* o = MainAutomationObject()) o->TriggerOnCallOutDone(id, success ? 1 : 0);
    }
};

} // namespace

// Fills only what is still empty, so links set beforehand stay in force.
void FillAutomationLinks(MainFormHooks& links) {
    if (!links.StartAutomationServer)
        links.StartAutomationServer = [](TMainForm& form) { StartAutomationServer(form); };
    if (!links.ReleaseAutomationObject)
        links.ReleaseAutomationObject = [](TMainForm&) { ReleaseMainAutomationObject(); };
    if (!links.Events) links.Events = std::make_shared<AutomationEvents>();
}

void FillAutomationSeams() {
    // The mailbox's events reach the clients through the main window's object.
    MailboxHooks mailbox = GetMailboxHooks();
    // A mailbox sink that is already set is kept, and mailbox events then do not pass through
    // here.
    if (!mailbox.events)
        mailbox.events = [](MailboxEvent event, const std::vector<std::string>& texts) {
            TDovrinCOMImpl* o = MainAutomationObject();
            if (!o) return;
            // Gives an empty text past the end: a NewMessage with three texts has an empty
            // MessageFile and Status.
            auto text = [&](std::size_t i) {
                return toBus(i < texts.size() ? texts[i] : std::string());
            };
            switch (event) {
            case MailboxEvent::GreetingStart:
                o->TriggerOnGreetingStart();
                break;
            case MailboxEvent::GreetingDone:
                o->TriggerOnGreetingDone();
                break;
            case MailboxEvent::RecordStart:
                o->TriggerOnRecordStart();
                break;
            case MailboxEvent::RecordDone:
                o->TriggerOnRecordDone();
                break;
            case MailboxEvent::NewMessage:
                o->TriggerOnNewMessage(text(0), text(1), text(2), text(3), text(4));
                break;
            }
        };
    SetMailboxHooks(mailbox);

    // Speech that ended; the other events go where they went before.
    TelephonyHooks telephony = GetTelephonyHooks();
    // Copied into the new sink, which takes its place. A second call of FillAutomationSeams wraps
    // the first sink, yet speak-done is still fired once, since the outer sink returns without
    // passing it on.
    TelephonyEventSink before = telephony.events;
    telephony.events = [before](TelephonyEvent event, const std::vector<std::string>& texts) {
        if (event == TelephonyEvent::SpeakDone) {
            FireAutomationSpeakDoneEvent();
            return;
        }
        if (before)
            before(event, texts);
        else
            TelephonyEventDefault(event, texts);
    };
    SetTelephonyHooks(telephony);
}
