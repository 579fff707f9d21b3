#pragma once

// The window that shows the debug log or the call notes, with buttons to save its text to a
// file and to copy it for an e-mail to support. It also stands behind the core's debug-view
// seam, so CLog and CNotes get it without knowing Qt.

#include "foundation/core/hooks.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TDebugForm;

// Told when the window closes: code 1, value 0, the form and the owner's value.
using DebugFormCallback = void (*)(int code, int value, TDebugForm* form, std::int32_t owner);

class TDebugForm : public QWidget {
    Q_OBJECT
public:
    explicit TDebugForm(QWidget* parent = nullptr);
    ~TDebugForm() override;

    // Appends the text as a new line (its line breaks kept) and repaints at once.
    void AddLine(const std::string& text);
    // The file's text (at most its first 63000 bytes); true when there is at least one line.
    bool LoadFile(const std::string& path);
    // Restores the place kept under the key name and keeps the name for saving on close; with
    // none, the window takes the top-left quarter of the work area and the answer is false.
    bool RestorePlacement(const std::string& keyName);

    void SaveButtonClick();
    void Button1Click();

    // The memo's lines, each followed by CR LF.
    std::string SaveText() const;

    std::string PlacementKey;
    DebugFormCallback OnClose = nullptr;
    std::int32_t OwnerValue = 0;

    QPlainTextEdit* ShowData = nullptr;
    QWidget* Panel = nullptr;
    QLabel* DebugLogLabel = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* Button1 = nullptr;
    QFileDialog* SaveDialog = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The support address: the setting "SupportEmail" of the product key ("" while it is not set).
std::string SupportMailAddress();

// The debug-view seam filled with TDebugForm windows (FoundationHooks::debugView).
DebugViewFactory DebugFormViews();
