#pragma once

// One speed-dial button's record (its label and number in the registry, one key per button and
// profile) and the small dialog "Speed Dial" in which the user edits it. On a profile's first
// use the buttons of the older product are copied over once.

#include <QDialog>

#include <cstdint>
#include <string>

class QLineEdit;
class QPushButton;

// The key of button n (1 to 45) of a profile, under the settings root.
std::string SpeedDialKey(const std::string& profile, int button);

class TTGetSpeedDial : public QDialog {
    Q_OBJECT
public:
    static constexpr int kButtons = 45;
    static constexpr const char* kKeyFormat = "Software\\Pellix\\Dovrin\\Settings\\%s\\SD\\%d";
    static constexpr const char* kOldKeyFormat = "Software\\Pellix\\Vask Call\\Settings\\%s\\SD%d";

    explicit TTGetSpeedDial(QWidget* parent = nullptr);

    // Keeps the profile and copies the older buttons once; the profile.
    std::string SetProfile(const std::string& profile);
    // Reads button n; n.
    int LoadButton(int n);
    // Writes both values of button n; 1.
    int SaveButton(int n, const std::string& label, const std::string& number);
    void ImportOldButtons();

    std::string Label;
    std::string Number;
    std::string Profile;
    std::int16_t ButtonNumber = 0;

    QLineEdit* ButtonLabelEdit = nullptr;
    QLineEdit* SpeedDialNumberEdit = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void accept() override;
};
