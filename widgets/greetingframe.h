#pragma once

// The greeting frame: one field holds a wave file to play, a text file to speak or the words to
// speak; New makes a recording or a text file, Edit edits it, Listen previews it, and the
// embedded volume frame gives the sound a level of its own. The frame reads and writes its
// choice as a plain text or as a sound choice (CAudioPreset) in text form.
//
// Also here: TTextOrWaveForm, which asks whether a new greeting is a recording or a text file.

#include "platform/clock.h"
#include "telephony/audiopreset.h"
#include "widgets/greetingrule.h"

#include <QDialog>
#include <QFrame>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CTagList;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TCustomVolumeFrame;
class TSAPIX;

// "Wave File" (300), "Text File" (301) or Cancel. Frees itself when it closes.
class TTextOrWaveForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWaveFile = 300;
    static constexpr int kTextFile = 301;

    explicit TTextOrWaveForm(QWidget* parent = nullptr);

    QPushButton* WaveFileButton = nullptr;
    QPushButton* TextFileButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

// A new TTextOrWaveForm through the safe form creation, or null. The caller shows it modally.
TTextOrWaveForm* CreateTextOrWaveForm();

// The preview player of the frame. The done callback may be called on another thread.
class GreetingPreviewPlayer {
public:
    virtual ~GreetingPreviewPlayer() = default;
    // Error boxes on, profile "Default", the devices, the PC's speech format, the shared speech
    // object (not owned).
    virtual void Prepare(int waveOutId, int waveInId, TSAPIX* speech) = 0;
    // An empty function unhooks it.
    virtual void SetDoneCallback(std::function<void()> done) = 0;
    // Speaking or playing a wave.
    virtual bool IsBusy() = 0;
    // Not 0 when something started.
    virtual std::int32_t PlayPreset(const CAudioPreset& preset) = 0;
    virtual void Stop() = 0;
};
// The player over CPlayAudio.
std::unique_ptr<GreetingPreviewPlayer> MakeGreetingPreviewPlayer();

class TTGreetingFrame : public QFrame {
    Q_OBJECT
public:
    static constexpr std::int64_t kInitMs = 2000;
    static constexpr int kRecordSeconds = 90;

    explicit TTGreetingFrame(QWidget* parent = nullptr);
    ~TTGreetingFrame() override;

    // --- Settings of the host
    bool UseGreetingsFolder = true;
    bool OfferRepeat = false;
    std::int32_t WaveInDevice = 0;
    std::int32_t WaveOutDevice = 0;
    std::string DefaultName = "New";
    std::string GreetingsFolder; // the data folder's "Greetings/"; New and Edit write here
    std::string ShippedGreetingsFolder; // shown by bare names too
    TSAPIX* Speech = nullptr;           // not owned
    CTagList* Tags = nullptr;           // not owned
    CAudioPreset Preset;

    // How the frame shows its dialogs modally (the editor, the recorder, the file dialog, the
    // kind question). Empty: ExecModal. Tests answer here.
    std::function<int(QDialog*)> RunModal;
    // Makes the preview player. Empty: MakeGreetingPreviewPlayer.
    std::function<std::unique_ptr<GreetingPreviewPlayer>()> PlayerFactory;

    // --- The greetings-folder rule
    std::string DisplayText(const std::string& text) const;
    std::string FullText(const std::string& text) const;

    void SetGreetingFile(const std::string& text);
    std::string GetGreetingFile() const;
    void ShowVolume(bool show);
    void SetPresetText(const std::string& text);
    void SetPreset(const CAudioPreset& preset);
    CAudioPreset* UpdatePreset();
    std::string GetPresetText();

    // --- Handlers
    void NewGreetingButtonClick();
    void EditButtonClick();
    void ListenButtonClick();
    void DefaultTextButtonClick();
    void GreetingEditChange();
    void InitTimerTimer();
    void BrowseClick();
    // Edits a text file through the text editor and on OK writes it back whole, each line break
    // a blank.
    void EditTextFile(const std::string& file);
    // The words edited in the text editor on one line; "" unless OK.
    std::string EditSpokenText(const std::string& words);

    GreetingPreviewPlayer* Player() const { return player_.get(); }

    // --- Controls, named as objectName
    QLineEdit* GreetingEdit = nullptr;
    QToolButton* GreetingEditBrowse = nullptr;
    QPushButton* NewGreetingButton = nullptr;
    QPushButton* EditButton = nullptr;
    QPushButton* ListenButton = nullptr;
    QPushButton* DefaultTextButton = nullptr;
    TCustomVolumeFrame* TCustomVolumeFrame1 = nullptr;
    QFileDialog* OpenDialog = nullptr;
    QLabel* Label2 = nullptr;
    platform::Timer InitTimer;

private:
    int runModal(QDialog* dialog);
    GreetingFolders folders() const;
    void previewDone();

    std::unique_ptr<GreetingPreviewPlayer> player_;
    bool settingText_ = false;
};
