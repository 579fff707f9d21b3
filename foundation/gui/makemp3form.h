#pragma once

// "Make a MP3 File": the user picks a wave file, the MP3 file to make and the bit rate; the
// encoder thread converts it with progress. In automatic mode it starts by itself and closes
// by itself, so a creator that shows it modally gets control back without a click. The dialog
// frees itself when it closes; its result fields are read right after the modal wait returns.

#include "foundation/core/mp3encode.h"
#include "platform/clock.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class TMakeMP3Form : public QDialog {
    Q_OBJECT
public:
    // The bit rates the list offers and the encoder takes, in kbit/s.
    static constexpr int kBitrates[] = {32,  40,  48,  56,  64,  80,  96,
                                        112, 128, 160, 192, 224, 256, 320};

    explicit TMakeMP3Form(QWidget* parent = nullptr);
    ~TMakeMP3Form() override;

    // Set before showing.
    std::string WaveFile; // the input name field's first text
    std::string Mp3File;  // the output name field's first text
    int Bitrate = 48;     // the bit-rate field's first number
    bool AutoMode = false;
    // Read after it closed.
    bool UserAborted = false;
    bool Succeeded = false;
    std::string ResultText; // the error of a failed encoding

    // The file to hand to the encoder: the wave file itself when it is 32000 Hz 16-bit mono,
    // else a private temporary copy converted to that. Empty (and PrepareError set) when it
    // cannot be prepared.
    std::string PrepareWave(const std::string& wavePath);
    std::string PrepareError;
    // The MP3 file made: the output name field's text.
    std::string GetOutputFileName() const;

    // Handlers.
    void FormShow();
    void Timer1Timer();
    void EncodeButtonClick();
    void BrowseFilesClick();
    void BrowseMP3FilesClick();
    void EditsChange();
    void OKButtonClick();
    void CloseTimerTimer();
    void FormClose();
    static void OnEncoderReport(int code, int value, const std::string& text, void* user);

    // The controls, named as objectName.
    QGroupBox* WaveGroup = nullptr;
    QLineEdit* InputFileName = nullptr;
    QPushButton* BrowseFiles = nullptr;
    QGroupBox* Mp3Group = nullptr;
    QLineEdit* OutputFileName = nullptr;
    QPushButton* BrowseMP3Files = nullptr;
    QComboBox* BitrateComboBox = nullptr;
    QPushButton* EncodeButton = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* MsgLabel = nullptr;
    QPushButton* OKButton = nullptr;
    QFileDialog* OpenDialog1 = nullptr;
    QFileDialog* SaveDialog1 = nullptr;
    platform::Timer Timer1;
    platform::Timer CloseTimer;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    // The error path of a report and of a start that cannot begin.
    void failed(const std::string& text);
    void report(int code, int value, const std::string& text);

    QPointer<TMP3Encode> encoder_;
    // Reports of the encoder reach this window only while it lives and is open.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool shownOnce_ = false;
};

// Makes the dialog through the safe form creation; null when it cannot be made.
TMakeMP3Form* NewMakeMP3Form(QWidget* owner = nullptr);
