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

class CPlayAudio;
class TMainForm;

// The records of the interface: D-Bus structs of their fields in order. A field a member does
// not fill is empty or 0.
struct PhoneBookItem {
    QString OriginalName, DisplayName, PhoneNumber, SoundFile, GreetingFile;
    qint32 Key = 0, RingToAnswerOn = 0, NumberTimesCalled = 0;
    QString Reserved1;
};
struct CallInItem {
    QString MailBox, Name, Number, MessageFile, MessageFile1, Status;
    double Date = 0;
    qint32 IsFax = 0, Length = 0, New = 0;
    QString RawName, Note;
    qint32 id = 0;
    QString Reserved2;
};
struct CallOutItem {
    QString Name, Number, MessageFile, Status;
    qint32 Failed = 0, id = 0;
    double Date = 0;
};
struct DVMailBoxItem {
    QString Name, GUID, ToActivate, Greeting;
    qint32 DoAfterGreeting = 0, DelayAfterGreeting = 0;
};
Q_DECLARE_METATYPE(PhoneBookItem)
Q_DECLARE_METATYPE(CallInItem)
Q_DECLARE_METATYPE(CallOutItem)
Q_DECLARE_METATYPE(DVMailBoxItem)
class QDBusArgument;
QDBusArgument& operator<<(QDBusArgument& a, const PhoneBookItem& r);
const QDBusArgument& operator>>(const QDBusArgument& a, PhoneBookItem& r);
QDBusArgument& operator<<(QDBusArgument& a, const CallInItem& r);
const QDBusArgument& operator>>(const QDBusArgument& a, CallInItem& r);
QDBusArgument& operator<<(QDBusArgument& a, const CallOutItem& r);
const QDBusArgument& operator>>(const QDBusArgument& a, CallOutItem& r);
QDBusArgument& operator<<(QDBusArgument& a, const DVMailBoxItem& r);
const QDBusArgument& operator>>(const QDBusArgument& a, DVMailBoxItem& r);
// Registers the records with the bus types (once).
void RegisterAutomationRecords();

// The one main window of the process the members act on; throws when there is none.
TMainForm& AutomationForm();

// Record helpers of the members.
// At most n bytes of the text (UTF-8, cut at a character boundary) into the buffer of n + 1
// bytes with its NUL; the bytes copied plus 1, 0 for an empty text.
int CopyBstrToBuffer(const QString& text, char* buffer, int n);
class CContact;
void PhoneBookItemToContact(CContact& entry, const PhoneBookItem& item);
PhoneBookItem ContactToPhoneBookItem(const CContact& entry);
bool IsFaxableFile(const std::string& fileName);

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

    // The object's own player (PlayWave, PlayBeep); made when first prepared.
    std::unique_ptr<CPlayAudio> Player;

    // --- The phone book, the call lists, calls, faxes and mailboxes ----------------------------
    void PhoneBookAdd(const PhoneBookItem& Item);
    void PhoneBookModify(qint32 Index, const PhoneBookItem& Item);
    void PhoneBookClear();
    qint32 get_PhoneBookCount();
    void PhoneBookDelete(qint32 Index);
    PhoneBookItem PhoneBookGet(qint32 Index);
    CallInItem CallInGet(qint32 Index);
    qint32 get_CallInCount();
    void CallInDelete(qint32 Index);
    qint32 get_CallOutCount();
    CallOutItem CallOutGet(qint32 Index);
    void CallOutDelete(qint32 Index);
    void CallOutClear();
    qint32 Dial(const QString& Number);
    qint32 ScheduleCall(const QString& Name, const QString& Number, const QString& FileName,
                        const QString& MailBox, double Time);
    qint32 SendFax(const QString& FaxFile, const QString& RecipientName,
                   const QString& RecipientNumber, const QString& RecipientCompany,
                   const QString& FromName, const QString& FromFaxNumber,
                   const QString& FromVoiceNumber, const QString& Subject,
                   const QString& CoverPageText, const QString& Banner, const QString& Comments,
                   qint32 HiResolution, double SendTime);
    qint32 get_MailBoxCount();
    DVMailBoxItem MailBoxGet(qint32 Index);
    qint32 get_CallOutHistoryCount();
    CallOutItem CallOutHistoryGet(qint32 Index);
    void CallOutHistoryDelete(qint32 id);

    // --- The line, audio, speech and the program -----------------------------------------------
    qint32 get_ConnectedToModem();
    void put_ConnectedToModem(qint32 value);
    qint32 get_CallConnected();
    QString get_Status();
    void Answer(qint32 HowToAnswer);
    void Hangup();
    qint32 get_ModemCount();
    QString GetModemName(qint32 Index);
    QString get_Modem();
    void put_Modem(const QString& value);
    qint32 get_SpeakerPhoneOn();
    void put_SpeakerPhoneOn(qint32 value);
    qint32 DialDigits(const QString& Digits);
    qint32 get_Handle();
    qint32 get_AnswerOnRing();
    void put_AnswerOnRing(qint32 value);
    QString get_LastCallersName();
    QString get_LastCallersNumber();
    qint32 get_RingNumber();
    qint32 get_GotCallerID();
    void PlayWave(const QString& WaveFile);
    void PlayBeep();
    void SpeakText(const QString& String);
    void RecordMessage(const QString& WaveFile, qint32 MaxTime, qint32 SilenceDetection);
    void StopPlayingOrRecording();
    QString get_Greeting();
    void put_Greeting(const QString& value);
    QString get_Version();
    QString Command(const QString& Value);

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
    // Sets the player up on the call's wave-out; with the wave-done callback for PlayWave.
    CPlayAudio& preparePlayer(TMainForm& form, bool waveDone);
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

// The members of the two member files, bound into the class.
void BindListMembers(std::map<QString, platform::automation::Member>& members);
void BindLineMembers(std::map<QString, platform::automation::Member>& members);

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

// Points the lower folders' automation sinks (mailbox events, speak-done) at this file.
void FillAutomationSeams();
struct MainFormHooks;
// The main window's links to the automation server: its start and release, and the events.
void FillAutomationLinks(MainFormHooks& links);
