#pragma once

// "Listen to message": plays one received message at the PC, with its caller, origin and time
// in large type. The user seeks with the track bar and keeps, erases or quits; with "Play Next"
// checked the window closes as Keep a few seconds after the message ends, so the caller goes on
// to the next one. Made with SafeCreateForm, shown with ExecModal; it frees itself after it
// closes, and the caller reads Result right after the modal wait.

#include "foundation/core/ctwave.h"
#include "platform/clock.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

class TPlayWaveForm : public QDialog {
    Q_OBJECT
public:
    // What the caller reads after the window closed.
    enum PlayResult : int { kNone = 0, kKeep = 1, kErase = 2, kQuit = 3 };
    // Playing with Play Next checked closes the window this long after the end.
    static constexpr std::int64_t kPlayNextDelayMs = 4000;

    explicit TPlayWaveForm(QWidget* parent = nullptr);
    ~TPlayWaveForm() override;

    void SetCaller(const std::string& text);
    void SetCalledFrom(const std::string& text);
    void SetWhen(const std::string& text);
    void ShowQuitButton(bool show);
    void SetOutputDevice(int waveOutId) { m_nWaveOutId = waveOutId; }
    // Keeps the path; Play is enabled only when the file can be opened.
    void SetWaveFile(const std::string& path);

    // Settings sub-key of "Play Next".
    std::string Profile;
    int Result = kNone;

    // Handlers.
    void FormShow();
    void Timer1Timer();
    void Timer2Timer();
    void PlayButtonClick();
    void StopButtonClick();
    void CloseButtonClick();
    void EraseButtonClick();
    void QuitButtonClick();
    void TrackBar1Change();
    void TrackBar1Enter();
    void FormClose();

    // The byte of the data at which playing starts for a track bar position (0..100): always
    // the start of a whole sample inside the data.
    static std::uint32_t DataOffsetFor(std::uint32_t dataSize, unsigned blockAlign, int position);

    // The controls, named as objectName.
    QLabel* CallerLabel = nullptr;
    QLabel* CalledFromLabel = nullptr;
    QLabel* WhenLabel = nullptr;
    QLabel* StatusLabel = nullptr;
    QLabel* WaveFile = nullptr;
    QSlider* TrackBar1 = nullptr;
    QCheckBox* PlayNextCheckBox = nullptr;
    QPushButton* PlayButton = nullptr;
    QPushButton* StopButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* EraseButton = nullptr;
    QPushButton* QuitButton = nullptr;
    platform::Timer Timer1;
    platform::Timer Timer2;

    int OutputDevice() const { return m_nWaveOutId; }
    const std::string& WaveFilePath() const { return m_WaveFile; }
    CtWave* Wave() const { return m_pWave.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void OnWaveOutOpen(void* user);
    static void OnWaveOutDone(void* user);
    static void OnWaveOutClose(void* user);
    void saveSettings();

    bool m_bAutoPlayPending = false;
    bool m_bPlayable = false; // the file opened: Play is enabled while nothing plays
    int m_nWaveOutId = 0;
    std::int64_t m_nFileSize = 0;
    std::string m_WaveFile;
    std::string m_Caller;
    std::string m_CalledFrom;
    std::string m_When;
    bool shownOnce_ = false;
    bool closed_ = false;
    std::unique_ptr<CtWaveCallbacks> m_pCallbacks;
    std::unique_ptr<CtWave> m_pWave;
};
