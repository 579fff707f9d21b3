/*
 * Turns the command-line text into a profile name, decides whether that name can be used, and
 * holds the one state object of the run. ProfileArgumentOf joins the arguments and hands them to
 * ProfileArgument, which does not validate: its caller passes the result to ProfileRefusal before
 * using it.
 */
#include "app/profile.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/tfile.h"
#include "platform/cmdline.h"
#include "platform/text.h"

namespace {

constexpr const char* kServiceMarker = "<s>";

// "-Embedding" or "/Automation": a switch the session bus or a desktop adds for an automation
// start, not a profile the user named.
bool isAutomationSwitch(const std::string& word) {
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return false;
    const std::string name = word.substr(1);
    return CTString::EqualsNoCase(name, "Embedding") || CTString::EqualsNoCase(name, "Automation");
}

bool onlyAutomationSwitches(const std::string& text) {
    const std::vector<std::string> words = platform::splitCommandLine(text);
    // No words means no switches; without this test the loop would pass empty text as all
    // switches.
    if (words.empty()) return false;
    for (const std::string& w : words)
        if (!isAutomationSwitch(w)) return false;
    return true;
}

} // namespace

ProfileChoice ProfileArgument(const std::string& commandLine) {
    ProfileChoice choice;
    // The marker is tested first, so "<s> Office" gives "Office" with StartedByService set. "0000"
    // is looked for only in text without the marker, and the profile it clears becomes "Default"
    // below.
    if (commandLine.find(kServiceMarker) != std::string::npos) {
        choice.Profile =
            platform::text::trim(CTString::ReplaceAll(commandLine, kServiceMarker, ""));
        choice.StartedByService = true;
    } else if (commandLine.find("0000") != std::string::npos) {
        choice.Profile.clear();
    } else {
        choice.Profile = commandLine;
    }
    if (choice.Profile.empty() || choice.Profile.find("Automation") != std::string::npos ||
        onlyAutomationSwitches(choice.Profile))
        choice.Profile = "Default";
    return choice;
}

ProfileChoice ProfileArgumentOf(const std::vector<std::string>& commandLine) {
    std::string text;
    for (std::size_t i = 1; i < commandLine.size(); ++i) {
        if (i > 1) text += ' ';
        text += commandLine[i];
    }
    return ProfileArgument(text);
}

std::string ProfileRefusal(const std::string& profile) {
    if (profile.size() > kMaxProfileBytes)
        return "the profile name is longer than " + std::to_string(kMaxProfileBytes) + " bytes";
    if (!CTFile::IsValidProfileName(profile)) {
        std::string shown;
        for (char c : profile) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 letters would turn into '?' like control characters.
            const auto u = static_cast<unsigned char>(c);
            shown += (u < 0x20 || u == 0x7F) ? '?' : c;
        }
        return "the profile name \"" + shown + "\" cannot name settings and files";
    }
    return {};
}

bool IsInstallCommand(const std::string& commandLine) {
    return CTString::EqualsNoCase(commandLine, "install");
}

bool IsUninstallProfile(const std::string& profile) {
    return CTString::EqualsNoCase(profile, "uninstall");
}

ProgramState& Program() {
    static ProgramState state;
    return state;
}
