/*
 * Converts a stored sound choice to fields and back, finds the file behind a sound name, and sets
 * a player's level around a playback. Parse() reads most values through CStringListStore but looks
 * for POS in the raw text first, because that value may hold encoded line breaks; Format() encodes
 * them again. CSetMixer keeps the wanted level apart from the one it found: Apply() reads the old
 * level once and sets the new one, and Restore() goes back.
 */
#include "telephony/audiopreset.h"

#include "foundation/core/stringliststore.h"
#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// ASCII letters only, whatever the locale; bytes of 128 and above stay as they are.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A line counts even when its value is empty, so "POS=" is enough.
bool hasName(const CStringListStore& list, std::string_view name) {
    for (const std::string& line : list.Lines) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && equalsNoCase(std::string_view(line).substr(0, eq), name))
            return true;
    }
    return false;
}

// The value of the first raw line "POS=..." of the text, before the list's tokens become line
// breaks: only the outer lines are split, so the tokens inside POS come back as its own line
// breaks. Found is false when the text has no such line (a one-line stored form, for instance).
std::string rawPos(std::string_view text, bool& found) {
    found = false;
    std::size_t start = 0;
    while (start < text.size()) {
        // CR LF yields an empty line between its two characters; having no "=", it is passed over.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const auto eq = line.find('=');
        if (eq != std::string_view::npos && equalsNoCase(line.substr(0, eq), "POS")) {
            found = true;
            const std::string_view value = line.substr(eq + 1);
            // Found stays true here, so Parse() does not ask the list for POS but falls back to
            // the one it already had.
            if (equalsNoCase(value, "(null)")) return {};
            return CStringListStore::Decode(value);
        }
        start = end + 1;
    }
    return {};
}

// Leading decimal digits as the C library's atol reads them, held in range.
std::int32_t atolValue(const std::string& text) {
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // strtoll stops at the limits of long long, so longer digit strings are held in range too:
    // "3000000000" gives 2147483647. Text without leading digits gives 0.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return std::int32_t(v);
}

} // namespace

CAudioPreset::CAudioPreset(std::string_view text) : USE(false) {
    Parse(text);
}

CAudioPreset& CAudioPreset::Assign(const CAudioPreset& other) {
    if (this != &other) {
        USE = other.USE;
        VOL = other.VOL;
        MIN = other.MIN;
        CYL = other.CYL;
        USR = other.USR;
        POS = other.POS;
    }
    return *this;
}

void CAudioPreset::Parse(std::string_view text) {
    if (text.empty()) return;
    const CStringListStore list(text);
    // "ring.wav" has neither line, so it becomes POS and is in use, while VOL, MIN, CYL and USR
    // keep their values.
    if (!hasName(list, "VOL") && !hasName(list, "POS")) {
        POS = std::string(text);
        USE = true;
        return;
    }
    VOL = list.ReadInt("VOL", VOL);
    MIN = atolValue(list.GetValue("MIN"));
    CYL = atolValue(list.GetValue("CYL"));
    USR = list.GetValue("USR");

    bool rawFound = false;
    std::string pos = rawPos(text, rawFound);
    if (!rawFound) pos = list.GetValue("POS");
    // An empty new value keeps the earlier POS, decoded like a stored one.
    if (pos.empty()) pos = CStringListStore::Decode(POS);
    POS = std::move(pos);
    // A choice with nothing to play is not in use, whatever its USE line says.
    USE = !POS.empty() && atolValue(list.GetValue("USE")) != 0;
}

std::string CAudioPreset::Format() {
    if (POS.empty()) USE = false;
    CStringListStore list;
    list.Lines.push_back("VOL=" + std::to_string(VOL));
    list.Lines.push_back("MIN=" + std::to_string(MIN));
    list.Lines.push_back("CYL=" + std::to_string(CYL));
    list.Lines.push_back("USR=" + USR);
    if (!POS.empty()) list.Lines.push_back("POS=" + CStringListStore::Encode(POS));
    list.Lines.push_back(std::string("USE=") + (USE ? "1" : "0"));
    return list.GetText();
}

std::string SoundFilePath(std::string_view name) {
    const std::string path = platform::diskPath(name);
    if (path.empty() || path.front() == '/') return path;
    if (path.find('/') != std::string::npos) return platform::findDataFile(path);
    return platform::findDataFile("System Sounds/" + path);
}

// --- CSetMixer -------------------------------------------------------------------------------

void CSetMixer::SetOutput(CGainOutput* output) {
    // Setting the same output again must not forget the level remembered from it.
    if (output == output_) return;
    output_ = output;
    // A new output has its own level to remember.
    open_ = false;
    remembered_ = -1;
}

void CSetMixer::SetVolume(int percent) {
    wanted_ = percent < 0 ? -1 : (percent > 100 ? 100 : percent);
    // Before the first Apply() the level is just noted, so that Apply() can still read what the
    // output had.
    if (wanted_ != -1 && open_) setIfDifferent(wanted_);
}

void CSetMixer::Apply() {
    if (wanted_ == -1) return;
    if (!open_) {
        if (!output_) return;
        open_ = true;
        // Read before the new level is set. Later calls skip this step, so Restore() returns to
        // the level from before the first Apply(), not to one set here.
        remembered_ = output_->Volume();
    }
    setIfDifferent(wanted_);
}

void CSetMixer::Restore() {
    // -1 means that no level was read yet. open_ stays true after a restore, so a further Apply()
    // keeps the same remembered level.
    if (remembered_ == -1) return;
    if (open_) setIfDifferent(remembered_);
}

void CSetMixer::setIfDifferent(int percent) {
    if (output_ && output_->Volume() != percent) output_->SetVolume(percent);
}
