#pragma once

// Every seam through which telephony reaches the rest of the program, in one struct: what the
// announcement queue asks of the main window (the service flag, the user, the service note, the
// "Get Sound" dialog, its player), the main window's once-only message, the speech library and
// one sink for the events that expect no answer. The main program fills it once at start-up;
// tests fill it with the scoped filler of telephony/testsupport. A member left empty keeps its
// documented default.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CPlayOrSayPlayer;
class Sapi5Object;
struct GetSoundRequest;

// Shows the "Get Sound" dialog modally and returns its modal result (1 = OK, with
// request.sound updated).
using GetSoundDialogHook = std::function<int(GetSoundRequest& request)>;
// The once-only message of the main window: a remembered answer for the key is returned at
// once, otherwise the text is shown and its answer returned (1 = OK).
using AppMessageOnceHook =
    std::function<int(const std::string& key, const std::string& text, unsigned flags)>;
// Makes a speech library object (instance: the audio host; user data: the front end), or null.
// Throws for a fault inside the library.
using Sapi5Factory = std::function<std::unique_ptr<Sapi5Object>(void* instance, void* userData)>;
// Makes the announcement queue's player.
using PlayOrSayPlayerFactory = std::function<std::unique_ptr<CPlayOrSayPlayer>()>;

// The events that expect no answer, with their texts.
enum class TelephonyEvent {
    SpeakDone,             // the main window's automation object: speech ended; no texts
    DuplicateAnnouncement, // an item starts while another with the same text waits; its text
};
using TelephonyEventSink =
    std::function<void(TelephonyEvent event, const std::vector<std::string>& texts)>;

struct TelephonyHooks {
    // Whether the program was started by the service. Empty: false.
    std::function<bool()> startedByService;
    // The user named in the service note. Empty: the login name of the effective user.
    std::function<std::string()> userName;
    // Opens "ServiceNote.txt" for the user; true when opened. Empty: the shell (CShell::Open).
    std::function<bool(const std::string& path)> openServiceNote;
    // The "Get Sound" dialog (EditPlayOrSayPreset). Empty: no dialog, the choice stays.
    GetSoundDialogHook getSoundDialog;
    // The once-only message (ShowAppMessageOnce). Empty: the program's message box with OK and
    // Cancel.
    AppMessageOnceHook appMessageOnce;
    // The speech library's objects (TSAPIX). Empty: the speech library DVS5.
    Sapi5Factory sapi5;
    // The announcement queue's player. Empty: MakePlayOrSayPlayer (CPlayAudio on the PC).
    PlayOrSayPlayerFactory playOrSayPlayer;
    // The events (PostTelephonyEvent). Empty: TelephonyEventDefault.
    TelephonyEventSink events;
};

// Puts the hooks in force for the whole process.
void SetTelephonyHooks(TelephonyHooks hooks);
// A copy of the hooks in force.
TelephonyHooks GetTelephonyHooks();

// Hands the event to the sink, or without one to TelephonyEventDefault. What the sink throws
// reaches the caller.
void PostTelephonyEvent(TelephonyEvent event, const std::vector<std::string>& texts = {});
// What happens to an event without a sink: the desktop's beep for a duplicate announcement,
// nothing for the others. A sink may hand events on to it.
void TelephonyEventDefault(TelephonyEvent event, const std::vector<std::string>& texts);
