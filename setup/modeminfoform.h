#pragma once

// "About Modem": answers "Will this modem work?" for one line device. A second after it opens
// it examines the modem on a line engine of its own: a voice modem, a wave input on the line
// (playing and recording messages), a speakerphone; and sums the answers up. It changes no
// setting.

#include "platform/clock.h"

#include <QDialog>

#include <string>

class QGroupBox;
class QLabel;
class QPushButton;

class TModemInfoForm : public QDialog {
    Q_OBJECT
public:
    explicit TModemInfoForm(QWidget* parent = nullptr);

    std::string ModemName;
    bool IsVoice = false;
    bool CanPlayRecord = false;
    bool CanSpeakerPhone = false;

    void Timer1Timer();
    void ProbeModem();
    // The summary sentence of the three answers; Help is offered when it says what will not work.
    static std::string Summary(bool voice, bool playRecord, bool speakerPhone, bool* offerHelp);

    QGroupBox* AboutGroup = nullptr;
    QLabel* ModemLabel = nullptr;
    QLabel* VoiceLabel = nullptr;
    QLabel* SpeakerPhoneLabel = nullptr;
    QLabel* PlayRecordLabel = nullptr;
    QLabel* SummaryLabel = nullptr;
    QPushButton* HelpButton = nullptr;
    QPushButton* OKButton = nullptr;
    platform::Timer Timer1;
};
