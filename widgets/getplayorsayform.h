#pragma once

// "Get Sound": a greeting frame (showing and returning full paths) with OK, Cancel and an
// optional Help button. Its host reads it after the modal loop and then lets it go with
// deleteLater; it never frees itself on close.

#include <QDialog>

#include <string>

class QCheckBox;
class QGroupBox;
class QPushButton;
class TTGreetingFrame;

class TGetPlayOrSayForm : public QDialog {
    Q_OBJECT
public:
    explicit TGetPlayOrSayForm(QWidget* parent = nullptr);

    // Help shows exactly with a topic, and opens it.
    void SetHelpTopic(const std::string& topic);
    const std::string& HelpTopic() const { return helpTopic_; }
    void SetSoundText(const std::string& text);
    std::string GetSoundText() const;

    bool OfferRepeat = false;

    QGroupBox* GroupBox1 = nullptr;
    TTGreetingFrame* TTGreetingFrame1 = nullptr;
    QCheckBox* OptionButton1 = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;

private:
    std::string helpTopic_;
};

struct GetSoundRequest;
// The "Get Sound" dialog for a request: shown modally; on OK (1) the request's sound is the
// edited choice, otherwise it stays. The dialog is read after its loop and then deleted later.
int ShowGetSoundDialog(GetSoundRequest& request);
