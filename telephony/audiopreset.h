#pragma once

// A sound choice (what to play or say, whether it is in use, at which volume, how often to
// repeat it) with its name=value text form, and the volume setter that the call audio applies
// around a playback.

#include <cstdint>
#include <string>
#include <string_view>

class CAudioPreset {
public:
    // In use, volume left alone, no repeat, empty texts.
    CAudioPreset() = default;
    // Not in use, volume left alone, then the text read; an empty text stays not in use.
    explicit CAudioPreset(std::string_view text);

    CAudioPreset& Assign(const CAudioPreset& other);

    // Reads the text form. A text without a "VOL" or "POS" line is a bare file name or text to
    // speak and becomes POS as it stands.
    void Parse(std::string_view text);
    // The text form: VOL, MIN, CYL, USR, POS (when not empty), USE, each line ended by CR LF;
    // line breaks inside POS are kept as the list's one-line token. An empty POS also clears
    // USE here.
    std::string Format();

    bool USE = true;
    std::int32_t VOL = -1; // percent; -1 leaves the volume alone
    std::int32_t MIN = 0;  // repeat every MIN minutes; 0 no repeat
    std::int32_t CYL = 0;  // plays of a repeating choice; 0 without end
    std::string USR;       // the owner's own text, kept as it is
    std::string POS;       // the wave file's path or the text to speak
};

// The file a stored sound name stands for: a path from the root as it is; a name with a folder
// ("Personal Sounds\ring.wav") below the program folder, "\" read as "/", the user's copy before
// the shipped one; a bare name among the sounds of "System Sounds", likewise. The file may not
// exist.
std::string SoundFilePath(std::string_view name);

// The output whose level a CSetMixer sets: one player's own gain (the per-open gain of its wave
// output, or the volume of its speech), in percent, 100 being the level of the sound itself.
// The desk's master volume is never touched, so another program, or a crash mid-call, never
// finds it changed.
class CGainOutput {
public:
    virtual ~CGainOutput() = default;
    virtual int Volume() const = 0;
    virtual void SetVolume(int percent) = 0;
};

class CSetMixer {
public:
    CSetMixer() = default;
    // The output stays the caller's; it must outlive this object or be set back to null.
    explicit CSetMixer(CGainOutput* output) : output_(output) {}
    // Leaves the level as it is (no Restore).
    ~CSetMixer() = default;
    CSetMixer(const CSetMixer&) = delete;
    CSetMixer& operator=(const CSetMixer&) = delete;

    void SetOutput(CGainOutput* output);
    CGainOutput* Output() const { return output_; }

    // The wanted level in percent (above 100 counts as 100); -1 or below leaves it alone. Once
    // opened, a new wanted level is set at once.
    void SetVolume(int percent);
    int WantedVolume() const { return wanted_; }
    // Opens the output on first use, remembering its level then, and sets the wanted level.
    void Apply();
    // Puts the level found at the first Apply back.
    void Restore();

    int RememberedVolume() const { return remembered_; }
    bool IsOpen() const { return open_; }

private:
    void setIfDifferent(int percent);

    std::int32_t wanted_ = -1;
    std::int32_t remembered_ = -1;
    CGainOutput* output_ = nullptr;
    bool open_ = false;
};
