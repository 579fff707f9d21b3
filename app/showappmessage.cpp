/*
 * Asks a question once per key and keeps the user's wish for silence in a text file.
 * ShowAppMessageOnce looks for a stored answer, then handles unattended runs, and only then builds
 * the window, whose public fields must be filled before it is shown because FormShow reads them on
 * the first show event. Both buttons pass through noteAnswer, which writes a binary record when
 * Remember is set, and end the dialog with 1 or 2.
 */
#include "app/showappmessage.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "platform/paths.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kResponseReadLimit = 63000;

using Lines = std::vector<std::pair<std::string, std::string>>;

// Splits at each CR or LF, so a CRLF leaves an empty line between two entries, which is skipped
// along with lines that have no '='. Order and duplicates are kept, as the first usable match
// decides.
Lines readResponses() {
    Lines lines;
    std::string data = CTFile::ReadAllText(TShowAppMessage::ResponseFile());
    if (data.size() > kResponseReadLimit) data.resize(kResponseReadLimit);
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find_first_of("\r\n", start);
        if (end == std::string::npos) end = data.size();
        const std::string line = data.substr(start, end - start);
        start = end + 1;
        // The first '=' splits: "a=b=c" gives the name "a" and the value "b=c", so a key must not
        // contain '=' itself.
        const std::size_t eq = line.find('=');
        if (line.empty() || eq == std::string::npos) continue;
        lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return lines;
}

// Writes the full list, not just a new entry: the caller passes what readResponses gave plus its
// addition, or the earlier answers are lost.
bool writeResponses(const Lines& lines) {
    std::string data;
    for (const auto& [name, value] : lines)
        data += name + "=" + value + "\r\n";
    return bool(platform::writeFileReplacing(TShowAppMessage::ResponseFile(), data));
}

// A decimal value as the remembered answer; a text that is no number gives 0.
std::int32_t answerOf(const std::string& value) {
    const std::string v = CTString::Trim(value);
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // strtol leaves end at the start when it finds no digits; "12x" still gives 12.
    return end == v.c_str() ? 0 : static_cast<std::int32_t>(n);
}

} // namespace

std::string TShowAppMessage::ResponseFile() {
    return platform::joinPath(platform::programFolder(), "response.ini");
}

std::string TShowAppMessage::MessagesFile() {
    return platform::joinPath(platform::programFolder(), "MESSAGES.MSG");
}

TShowAppMessage::TShowAppMessage(QWidget* parent) : QDialog(parent) {
    setObjectName("ShowAppMessage");
    setWindowTitle("Message");
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    MessageMemoBox = new QPlainTextEdit(this);
    MessageMemoBox->setObjectName("MessageMemoBox");
    MessageMemoBox->setReadOnly(true);
    MessageMemoBox->setFrameShape(QFrame::NoFrame);
    MessageMemoBox->setBackgroundRole(QPalette::Button);
    MessageMemoBox->viewport()->setBackgroundRole(QPalette::Button);
    MessageMemoBox->setPlainText("\n");
    layout->addWidget(MessageMemoBox, 1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    auto* panel = new QVBoxLayout(Panel1);
    panel->setContentsMargins(0, 0, 0, 0);
    DontShowAgain = new QCheckBox("Don't show this message again if I click OK", Panel1);
    DontShowAgain->setObjectName("DontShowAgain");
    DontShowAgain->setToolTip("To show all messages again click the \"Reset Messages\" button on "
                              "the General tab in setup");
    panel->addWidget(DontShowAgain);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    buttons->addStretch(1);
    OKButton = new QPushButton("OK", Panel1);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", Panel1);
    CancelButton->setObjectName("CancelButton");
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    buttons->addStretch(1);
    panel->addLayout(buttons);
    layout->addWidget(Panel1);

    connect(OKButton, &QPushButton::clicked, this, &TShowAppMessage::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TShowAppMessage::CancelButtonClick);
}

std::int32_t TShowAppMessage::ShowAppMessageOnce(const std::string& key, const std::string& text,
                                                 unsigned flags) {
    Lines lines = readResponses();
    // An entry with an empty value counts as unanswered and the search goes on. This comes before
    // the unattended check, so a remembered answer holds there too.
    for (const auto& [name, value] : lines)
        if (CTString::EqualsNoCase(name, key) && !value.empty()) return answerOf(value);

    const bool twoButtons = flags & (kAppMessageOkCancel | kAppMessageYesNo);
    if (UnattendedRun()) {
        WriteDebugLine("OTHR:Message " + key + ": " + text);
        return twoButtons ? 2 : 1;
    }
    TShowAppMessage* form = nullptr;
    if (!SafeCreateForm(form)) return 0;
    form->setAttribute(Qt::WA_DeleteOnClose, true);
    form->Remember = true;
    form->Text = text;
    form->Flags = flags;
    const int result = ExecModal(form);
    const bool ticked = form->DontShowAgain->isChecked();
    // Only an OK is remembered, not a Cancel or "No". An empty key is left out, since a stored
    // "=1" would answer later questions that have no key.
    if (result == 1 && ticked && !key.empty()) {
        lines.emplace_back(key, "1");
        if (!writeResponses(lines)) WriteDebugLine("OTHR:!response.ini");
    }
    // Closing by the title bar or Escape ends a QDialog with 0, which becomes 2 like Cancel.
    return result == 1 ? 1 : 2;
}

void TShowAppMessage::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Qt sends a show event each time the window appears. The flag is set before the call, so
    // FormShow runs once even if it causes another show event.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TShowAppMessage::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FormResize();
}

void TShowAppMessage::FormShow() {
    DontShowAgain->setVisible(Remember);
    // kAppMessageYesNo changes only the captions: "Yes" still ends with 1 and "No" with 2. If both
    // flags are set, the Yes/No captions win.
    if (Flags & (kAppMessageOkCancel | kAppMessageYesNo)) {
        if (Flags & kAppMessageYesNo) {
            CancelButton->setText("No");
            OKButton->setText("Yes");
        }
        CancelButton->show();
    } else {
        CancelButton->hide();
    }
    MessageMemoBox->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
    MessageMemoBox->setPlainText(QString::fromStdString(Text));
    CTWindow().CenterOnScreen(this);
    CTWindow().SetTopMost(this);
    if (OKButton->isEnabled()) OKButton->setFocus();
    FormResize();
}

void TShowAppMessage::FormResize() {
    // The layout keeps the visible buttons side by side, 5 pixels apart, centred.
}

void TShowAppMessage::noteAnswer(std::int32_t button) {
    if (!Remember) return;
    // One record is 12 bytes in the machine's byte order: the message number, then 0 when the box
    // is ticked or 1 when not, then the button.
    const std::int32_t record[3] = {MessageNumber, DontShowAgain->isChecked() ? 0 : 1, button};
    // Must stay without O_APPEND: on Linux pwrite would then ignore its offset and append instead
    // of replacing a record in place.
    const int fd = ::open(MessagesFile().c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return;
    std::int32_t existing[3];
    off_t at = 0;
    bool found = false;
    // Steps through whole records until the number matches; a short read at the end of the file,
    // or an error, ends the search. With records for 5 and 7, number 7 is found at offset 12 and
    // overwritten, while 9 is appended at 24.
    while (::pread(fd, existing, sizeof existing, at) == static_cast<ssize_t>(sizeof existing)) {
        if (existing[0] == MessageNumber) {
            found = true;
            break;
        }
        at += static_cast<off_t>(sizeof existing);
    }
    if (!found) at = ::lseek(fd, 0, SEEK_END);
    if (::pwrite(fd, record, sizeof record, at) != static_cast<ssize_t>(sizeof record))
        WriteDebugLine("OTHR:!MESSAGES.MSG");
    ::close(fd);
}

void TShowAppMessage::OKButtonClick() {
    noteAnswer(1);
    done(1);
}

void TShowAppMessage::CancelButtonClick() {
    noteAnswer(2);
    done(2);
}
