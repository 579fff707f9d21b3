/*
 * Collects timed lines of text, lays them out by tag and mirrors them to a debug window while one
 * is open. The Add methods fetch or take a text, let NewNote stamp it with the time since
 * startTick_, and pass it to SetNoteText, which formats it and shows it. The first note of a
 * series brings the header note along. Clear begins a new series by resetting both the list and
 * the start time.
 */
#include "foundation/core/notes.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/cttime.h"
#include "foundation/core/inifile.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/safeformat.h"

#include <cstdio>

namespace {

// Cut to 32 bits. Differences from startTick_ are unsigned, so they stay right across one wrap of
// the counter.
std::uint32_t nowTick() {
    return static_cast<std::uint32_t>(platform::clock().ticks());
}

std::string dateTimeNow() {
    const TDateTime now = TDateTime::Now();
    return ShortDateText(now) + " " + LongTimeText(now);
}

} // namespace

void CNote::Format(const std::string& text) {
    int minutes = 0, seconds = 0;
    // Times up to one second show as 00:00. A time of 125400 ms gives 2 minutes and 5400 / 1000 =
    // 5 seconds, so 02:05.
    if (Time > 1000) {
        minutes = static_cast<int>(Time / 60000);
        seconds = static_cast<int>((Time % 60000) / 1000);
    }
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d", minutes, seconds);

    // Removes the tag wherever it occurs in the text, not only at the front.
    auto without = [&](const char* tag) { return CTString::ReplaceAll(text, tag, ""); };
    int indent = 3;
    if (text.starts_with("<T>")) {
        Line = "\r\n" + without("<T>");
        indent = 0;
    } else if (text.starts_with("<H>")) {
        Line = "\r\n" + std::string(clock) + " " + without("<H>");
        indent = 0;
    } else if (text.starts_with("<H1>")) {
        Line = "     \t " + without("<H1>");
        indent = 1;
    } else if (text.starts_with("<H2>")) {
        Line = std::string(clock) + "\t\t " + without("<H2>");
        indent = 2;
    } else {
        Line = std::string(clock) + "\t\t\t " + text;
    }
    // Tabs become two spaces before the line breaks are filled in, so the indent below can be
    // counted in spaces.
    Line = CTString::ReplaceAll(Line, "\t", "  ");
    if (Line.find("<DATETIME>") != std::string::npos)
        Line = CTString::ReplaceAll(Line, "<DATETIME>", dateTimeNow());
    // Continuation lines start under the first line's text. Without a tag that text begins after 5
    // characters of time, 3 tabs of two spaces and one space, which is 12, the same as 6 + 2 * 3.
    if (Line.find("<BR>") != std::string::npos)
        Line = CTString::ReplaceAll(Line, "<BR>",
                                    "\r\n" + std::string(6 + 2 * std::size_t(indent), ' '));
}

// ---------------------------------------------------------------------------------------------

CNotes::CNotes() : startTick_(nowTick()) {}

CNotes::~CNotes() {
    window_.reset();
    notes_.clear();
}

// The table is opened at the first request and then kept, also across Clear.
std::string CNotes::NoteString(int n) {
    if (!table_) {
        table_ = std::make_unique<CINIFile>(tableName_);
        table_->SetSection(section_);
    }
    return table_->ReadNumbered(n);
}

// An empty list gets note 0 first, as its header, and then the note asked for. The returned
// pointer stays good while the list grows, because the notes are allocated one by one, but Clear
// ends it.
CNote* CNotes::NewNote() {
    notes_.push_back(std::make_unique<CNote>(nowTick() - startTick_));
    if (notes_.size() == 1) {
        SetNoteText(notes_.front().get(), NoteString(0));
        notes_.push_back(std::make_unique<CNote>(nowTick() - startTick_));
    }
    return notes_.back().get();
}

std::string CNotes::AddNote(int n) {
    std::string text = NoteString(n);
    CNote* note = NewNote();
    SetNoteText(note, text);
    return note->Line;
}

std::string CNotes::AddNoteText(const std::string& text) {
    CNote* note = NewNote();
    SetNoteText(note, text);
    return note->Line;
}

std::string CNotes::AddNoteFormat(int n, const std::string& text) {
    if (n == -1) return AddNoteText(text);
    // The table's text is outside input: only its one "%s" is filled.
    std::string line = platform::safeFormat(NoteString(n), text);
    CNote* note = NewNote();
    SetNoteText(note, line);
    return note->Line;
}

void CNotes::SetNoteText(CNote* note, const std::string& text) {
    if (!note) return;
    note->Format(text);
    if (auto window = NotesWindow()) window->AddLine(note->Line);
}

// The restarted clock and the emptied list make the next note begin a new series with its own
// header. Exceptions stop here and do not reach the caller.
void CNotes::Clear() {
    try {
        startTick_ = nowTick();
        notes_.clear();
        if (auto window = NotesWindow()) window->SetText("");
    } catch (...) {
    }
}

bool CNotes::Save() {
    return SaveTo(NotesFileName);
}

bool CNotes::SaveTo(const std::string& path) {
    if (!SaveEnabled || path.empty()) return false;
    // Whole or not at all: a save that fails half-way keeps the notes saved before.
    return bool(platform::writeFileReplacing(platform::diskPath(path), Text(), 0600));
}

std::string CNotes::Text() const {
    std::string text;
    for (const auto& note : notes_)
        text += note->Line + "\r\n";
    return text;
}

// Lets go of a window that has been closed, so callers get a usable window or null.
std::shared_ptr<DebugView> CNotes::NotesWindow() {
    if (window_ && window_->IsWindow()) return window_;
    window_.reset();
    return nullptr;
}

// Returns null when no window could be made, so callers have to test the result.
std::shared_ptr<DebugView> CNotes::OpenNotesWindow() {
    if (!NotesWindow()) {
        try {
            window_ = MakeDebugView();
        } catch (...) {
            window_.reset();
        }
    }
    return window_;
}

// Uses the same window as the notes: the file's text replaces what it showed, and later notes are
// added below it.
void CNotes::ShowFile(const std::string& path) {
    auto window = OpenNotesWindow();
    if (!window) return;
    window->SetText(CTFile::ReadAllText(path));
    window->SetCaption(CTFile::NameOf(path));
    window->RestorePlacement("ShowNotesPos");
}
