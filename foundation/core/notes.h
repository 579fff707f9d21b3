#pragma once

// The call notes: timed lines that describe what happened during one call, made from numbered
// texts of "notes.ini" (section "TMainForm", keys "STR<n>"). Note 0 is the header of a series.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CINIFile;
class DebugView;

class CNote {
public:
    explicit CNote(std::uint32_t ms) : Time(ms) {}

    // Lays out the text by its leading tag ("<T>", "<H>", "<H1>", "<H2>" or none) with the
    // note's minutes and seconds.
    void Format(const std::string& text);

    std::uint32_t Time = 0; // ms since the notes' start
    std::string Line;
};

class CNotes {
public:
    CNotes();
    ~CNotes();
    CNotes(const CNotes&) = delete;
    CNotes& operator=(const CNotes&) = delete;

    // Kept for the owner: the call the notes describe, -1 for none.
    std::int32_t Tag = -1;
    // Saving to a file is allowed.
    bool SaveEnabled = false;
    // Where Save writes.
    std::string NotesFileName;

    std::string NoteString(int n);
    CNote* NewNote();
    std::string AddNote(int n);
    std::string AddNoteText(const std::string& text);
    // The note text n with its "%s" filled with the text; n = -1 takes the text itself.
    std::string AddNoteFormat(int n, const std::string& text);
    void SetNoteText(CNote* note, const std::string& text);
    void Clear();
    bool Save();
    bool SaveTo(const std::string& path);

    std::size_t Count() const { return notes_.size(); }
    const CNote& Item(std::size_t i) const { return *notes_[i]; }
    // Every line followed by CR LF.
    std::string Text() const;

    std::shared_ptr<DebugView> NotesWindow();
    std::shared_ptr<DebugView> OpenNotesWindow();
    void ShowFile(const std::string& path);

private:
    std::vector<std::unique_ptr<CNote>> notes_;
    std::uint32_t startTick_ = 0;
    std::string tableName_ = "notes.ini";
    std::string section_ = "TMainForm";
    std::unique_ptr<CINIFile> table_;
    std::shared_ptr<DebugView> window_;
};
