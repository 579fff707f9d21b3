#pragma once

// "Record Wave File": records a greeting or message into a wave file on the PC's sound
// devices, plays it back, shows its format, size and length, and raises its volume on request.
// The caller sets the devices, the record-to-file flag and the maximum seconds, then the file,
// shows it with ExecModal and reads Result (1 after OK, 0 after Cancel). It frees itself after
// it closes.

#include "foundation/core/ctwave.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QPushButton;

class TRecordWaveForm : public QDialog {
    Q_OBJECT
public:
    explicit TRecordWaveForm(QWidget* parent = nullptr);
    ~TRecordWaveForm() override;

    // Enables RecordButton; returns the flag.
    bool EnableRecord(bool enable);
    // Keeps the path; shows the format and enables Play when the file exists.
    void SetWaveFile(const std::string& path);
    // Clears the format, size and length labels and fills them from the file's header.
    void ShowFormat(const std::string& path);

    // Set by the caller before showing.
    std::uint32_t MaxSeconds = 240; // longest recording, into memory and into the file alike
    int WaveInId = -1;
    int WaveOutId = -1;
    bool RecordToFile = true;
    // Written by the form.
    bool Recorded = false;
    std::uint32_t TotalBytes = 0;
    int Result = 0;

    // Handlers.
    void RecordButtonClick();
    void StopButtonClick();
    void PlayButtonClick();
    void NormalizeButtonClick();
    void CloseButtonClick();
    void CancelButtonClick();
    void FormClose();

    // The controls, named as objectName.
    QLabel* WaveFile = nullptr;
    QLabel* WaveFormatLabel = nullptr;
    QLabel* TotalBytesLabel = nullptr;
    QLabel* RecordTimeLabel = nullptr;
    QLabel* StatusLabel = nullptr;
    QPushButton* NormalizeButton = nullptr;
    QPushButton* RecordButton = nullptr;
    QPushButton* StopButton = nullptr;
    QPushButton* PlayButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* CancelButton = nullptr;

    const std::string& WaveFilePath() const { return m_WaveFile; }
    CtWave* Wave() const { return m_pWave.get(); }

protected:
    void done(int result) override;

private:
    static void OnWaveOutOpen(void* user);
    static void OnWaveOutDone(void* user);
    static void OnWaveOutClose(void* user);
    static void OnWaveInOpen(void* user);
    static void OnWaveInData(const std::uint8_t* bytes, std::uint32_t count, void* user);
    static void OnWaveInClose(void* user);
    void installCallbacks();
    void setIdleButtons(bool idle);

    std::string m_WaveFile;
    std::int64_t m_tStart = 0;
    bool closed_ = false;
    std::unique_ptr<CtWaveCallbacks> m_pCallbacks;
    std::unique_ptr<CtWave> m_pWave;
};
