#pragma once

// The YAC caller-ID broadcast: its settings (CYacSetup) with their stored text, the sender of
// one message (CMessageToYac) to the YAC server on this PC or to each listener over TCP, and the
// settings dialog's entry points.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QWidget;

class CYacSetup {
public:
    static constexpr std::int32_t kDefaultPort = 10629;

    CYacSetup() = default;
    // A registry value name (a text with "Yac" in it, no "=" and no line break) loads that
    // value; any other text is read as a stored settings text.
    explicit CYacSetup(const std::string& text);

    // Set: deliver to the YAC server on this PC; clear: to each listener.
    bool UseServer = false;
    // Stored and edited; sending does not test it.
    bool Use = false;
    std::int32_t Port = kDefaultPort;
    // The registry value under "Default" that holds these settings; empty for settings kept
    // elsewhere.
    std::string ValueName;
    std::string Message;
    // One host name or dotted address per entry.
    std::vector<std::string> Listeners;

    void Load(const std::string& valueName);
    // Writes ToText into ValueName when there is one.
    void Save();
    // The stored form: the name=value lines as hex. Empty entries are first removed from
    // Listeners.
    std::string ToText();
    // A plain list (a text with "<" in it) or its hex form; a missing or empty name keeps its
    // default.
    void FromText(const std::string& text);

    // Opens the dialog on a copy with the default message; on OK takes the settings back,
    // saves them and returns true.
    bool Edit(const std::string& defaultMessage, QWidget* owner = nullptr);
    // Sends Message. The server way writes call note 326 or 327 at once; the listeners' way
    // returns at once and writes the note when the last listener's result is in.
    bool Broadcast();
};

class CMessageToYac {
public:
    static constexpr std::size_t kServerLimit = 300; // bytes, with the terminator
    // How long the server way waits for the YAC server on this PC.
    static constexpr std::int64_t kServerWaitMs = 5000;

    // Each listener's outcome shows in a box of its own.
    bool ShowResults = false;
    // The reason of the last failure of the server way.
    std::string ErrorText;
    CYacSetup Setup;

    // (success, the note's text: the message, or each failed host with its reason); on the UI
    // thread once every listener's result is in.
    using ListenersDone = std::function<void(bool anyTook, const std::string& failures)>;

    bool Send(const std::string& text, ListenersDone done = {});
    // The YAC server on this PC: a listener on 127.0.0.1 at Port, awaited on the clock.
    bool SendToYacWindow(const std::string& text);
    // One sender per listener that is not blank; returns at once. True unless there is no
    // listener.
    bool SendToListeners(const std::string& text, ListenersDone done = {});
};

// EditYacSetup: the settings of the value name under "Default", edited with the default message.
bool EditYacSetup(const std::string& valueName, const std::string& defaultMessage,
                  QWidget* owner = nullptr);

// The program's YAC sender: the settings of the text (a value name or a settings text), their
// message put through expand (when given), broadcast. True when sent (the listeners' way: when
// started).
bool BroadcastYac(const std::string& settings,
                  const std::function<std::string(const std::string&)>& expand);
// The same with a message of its own in place of the settings' message (the ring's caller ID).
bool BroadcastYacMessage(const std::string& settings, const std::string& message);
// The settings text with its message replaced.
std::string YacSettingsWithMessage(const std::string& settings, const std::string& message);
