#pragma once

// The main program's automation class Dovrin.DovrinCOM (`TDovrinCOMImpl`) on the automation
// layer, its shared state, the main window's own object and the start-up step of the server.
// Events are signals of org.pellix.Dovrin.IDovrinCOMEvents on each live object's path; the main
// window's own object is made in the process and never on the bus (a call to one's own name from
// the UI thread would wait on itself).

#include "platform/automation/automation.h"

#include <QDBusConnection>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TMainForm;

inline constexpr const char* kDovrinProgId = "Dovrin.DovrinCOM";
inline constexpr const char* kDovrinInterface = "org.pellix.Dovrin.IDovrinCOM";
inline constexpr const char* kDovrinEvents = "org.pellix.Dovrin.IDovrinCOMEvents";

class TDovrinCOMImpl : public platform::automation::Object {
public:
    TDovrinCOMImpl();
    ~TDovrinCOMImpl() override;

    // 1 after a failed member; reading the property resets it.
    std::int32_t Error = 0;
    // The name under which the object takes OnQuestion; empty: none.
    std::string QuestionName;
    // The text of the last failure, kept until the next failure.
    std::string ErrorStr;

    void SetError(const std::string& text);

    // --- Triggers: each fires its event to every live object, in creation order -------------
    void TriggerOnTone(const QString& Key);
    void TriggerOnCallerID(const QString& RealName, const QString& FriendlyName,
                           const QString& Number);
    void TriggerOnRing(qint32 RingNumber);
    void TriggerOnModemConnected();
    void TriggerOnModemDisconnect();
    void TriggerOnCallConnected();
    void TriggerOnCallDisconnected();
    void TriggerOnNewMessage(const QString& RealName, const QString& FriendlyName,
                             const QString& PhoneNumber, const QString& MessageFile,
                             const QString& Status);
    void TriggerOnSpeakDone();
    void TriggerDialError(qint32 ErrorCode);
    void TriggerOnWaveDone();
    void TriggerOnGreetingStart();
    void TriggerOnGreetingDone();
    void TriggerOnRecordStart();
    void TriggerOnRecordDone();
    void TriggerOnCallOutDone(qint32 id, qint32 Status);
    // OnQuestion only to the objects whose QuestionName is Name (exactly, not empty).
    void TriggerOnQuestion(const QString& Name, const QString& Rule, const QString& Question);

    // --- Questions and the error state ---------------------------------------------------------
    QString get_QuestionName();
    void put_QuestionName(const QString& value);
    void AddAnswer(const QString& Value);
    void AddResponse(const QString& Value);
    void AddTransition(const QString& Value);
    qint32 get_Error();
    QString get_ErrorStr();

private:
    void fireAll(const char* event, const QVariantList& arguments = {});
};

// What all objects share; it exists while at least one object lives.
struct DovrinAutomationShared {
    std::recursive_mutex Lock;
    std::vector<TDovrinCOMImpl*> AutomationObjects;
    std::vector<std::string> AnswerList;
    std::vector<std::string> ResponseList;
    std::vector<std::string> TransitionList;
};
// Null while no object lives.
DovrinAutomationShared* AutomationShared();

// The class: identifiers, the interface XML of resources/dbus, the members bound so far.
platform::automation::ClassDescription DovrinCOMClass();
// The interface XML file (from the resource folder); empty when it cannot be read.
QString DovrinCOMXml();

// The server of the process, or null before the start-up step made it.
platform::automation::Server* DovrinAutomationServer();

// The start-up step of the program: the switches, the registration, the class served on the
// session bus. An exit code ends the run (registration only).
std::optional<int> AutomationStartup(const std::vector<std::string>& arguments);
// The same on a given connection (QDBusConnection::sessionBus() for the program).
std::optional<int> AutomationStartup(const std::vector<std::string>& arguments,
                                     QDBusConnection connection);
// Leaves the bus (the end of the run).
void AutomationShutdown();
// Whether clients on the bus hold objects (the close question).
bool AutomationClientsHoldObjects();

// The main window's own object; null while the automation server is off.
TDovrinCOMImpl* MainAutomationObject();
// Makes an object of the class in the process; false when the server cannot serve.
bool CreateDovrinComObject(TDovrinCOMImpl*& object);
// What StartAutomationServer needs of the main window.
struct AutomationServerSite {
    std::function<int(const std::string& name, const std::string& defaultText)> readInt;
    std::function<void(const std::string& name, const std::string& value)> writeString;
    // Shows the main window's string of that number as the status.
    std::function<void(int number)> showStatus;
    std::function<void()> startWebCompanion;
};
// Starts or stops the main window's own object as the settings say.
void StartAutomationServer(TMainForm& form);
void StartAutomationServer(const AutomationServerSite& site);
// Releases the main window's own object.
void ReleaseMainAutomationObject();
// The speak-done event, when the main window's object exists; failures are swallowed.
void FireAutomationSpeakDoneEvent();

// Points the lower subsystems' automation sinks (mailbox events, speak-done) and the main
// window's hooks of the automation server at this file.
void FillAutomationSeams();
