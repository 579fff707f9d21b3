#pragma once

// "Lookup name setup": the web lookup's site name and URL template, up to six preset sites from
// "lookup.ini", and a test of the template on a number.

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

class TLookupSetupForm : public QDialog {
    Q_OBJECT
public:
    explicit TLookupSetupForm(QWidget* parent = nullptr);

    void SetProfile(const std::string& profile) { profile_ = profile; }
    const std::string& Profile() const { return profile_; }

    // Fills the edits from the settings and the preset buttons from "lookup.ini"; done once,
    // when the window first shows.
    void FormShow();
    void PresetClick(int index); // 0-based
    void TestButtonClick();
    void OKButtonClick();

    // The templates of "lookup.ini", a button for the first six.
    const std::vector<std::string>& PresetTemplates() const { return templates_; }

    // The test number's parts written on first read.
    static constexpr const char* kDefaultAreaCode = "202";
    static constexpr const char* kDefaultPrefix = "555";
    static constexpr const char* kDefaultNumber = "0143";
    static constexpr int kPresetButtons = 6;

    QLineEdit* LookupMenuName = nullptr;
    QLineEdit* LookupURL = nullptr;
    QLineEdit* AreaCodeEdit = nullptr;
    QLineEdit* PrefixEdit = nullptr;
    QLineEdit* NumberEdit = nullptr;
    QPushButton* TestButton = nullptr;
    QPushButton* Buttons[kPresetButtons] = {};
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    std::string profile_ = "Default";
    std::vector<std::string> templates_;
    bool shown_ = false;
};
