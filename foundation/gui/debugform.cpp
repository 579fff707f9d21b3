/*
 * Shows debug text in a read-only window whose content can be saved to a file or copied for a
 * support e-mail. DebugFormViews makes a form for each call and hands it out behind a
 * DebugFormView, so text arrives through that view while the form lives and dies by its own close.
 * Incoming text is turned to plain LF line breaks on its way in and back to CR LF when it is
 * saved. RestorePlacement has to run before the close for the window's place to be kept, since
 * closeEvent saves it under the key remembered there.
 */
#include "foundation/gui/debugform.h"

#include "foundation/core/registry.h"
#include "foundation/core/seams.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

#include <stdexcept>

namespace {

constexpr QSize kDesignedSize(410, 431);

// An installed hook takes the whole job and its answer is returned as it is; the shell is used
// only when no hook is set.
bool sendSupportMail(const std::string& address, const std::string& subject,
                     const std::string& body) {
    const SupportMailHook hook = GetFoundationHooks().supportMail;
    if (hook) return hook(address, subject, body);
    return CShell(true).SendMail(address, subject, body);
}

// CR LF pairs have to go first: replacing single CRs first would turn "a\r\nb" into "a\n\nb",
// which shows an empty line between the two.
QString displayText(const std::string& text) {
    QString s = QString::fromStdString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QChar('\r'), QChar('\n'));
    return s;
}

// The window behind the core's debug-view seam. The form frees itself on close; this object
// then answers that the window is gone.
class DebugFormView : public DebugView {
public:
    explicit DebugFormView(TDebugForm* form) : form_(form) {}

    bool IsWindow() const override { return !form_.isNull(); }
    bool Visible() const override { return form_ && form_->isVisible(); }
    void AddLine(const std::string& text) override {
        if (form_) form_->AddLine(text);
    }
    void SetText(const std::string& text) override {
        if (form_) form_->ShowData->setPlainText(displayText(text));
    }
    void SetCaption(const std::string& caption) override {
        if (form_) form_->setWindowTitle(QString::fromStdString(caption));
    }
    bool RestorePlacement(const std::string& keyName) override {
        return form_ && form_->RestorePlacement(keyName);
    }
    // Runs closeEvent at once, but Qt deletes a delete-on-close widget later from the event loop,
    // so IsWindow can still answer true right after this call.
    void Close() override {
        if (form_) form_->close();
    }

private:
    // Does not own the form. Qt sets it to null when the form is destroyed, which is why each
    // method tests it before use.
    QPointer<TDebugForm> form_;
};

} // namespace

TDebugForm::TDebugForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("TDebugForm");
    // The form deletes itself once a close is accepted, so it must be made with new, and a plain
    // pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Dovrin Debug Window");
    move(91, 100);

    ShowData = new QPlainTextEdit(this);
    ShowData->setObjectName("ShowData");
    ShowData->setReadOnly(true);
    ShowData->setLineWrapMode(QPlainTextEdit::NoWrap);
    ShowData->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ShowData->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ShowData->setFont(formkit::fixedFont());

    Panel = new QWidget(this);
    Panel->setObjectName("Panel");
    DebugLogLabel = new QLabel("Debug Log", Panel);
    DebugLogLabel->setObjectName("DebugLogLabel");
    SaveButton = new QPushButton("Save to file", Panel);
    SaveButton->setObjectName("SaveButton");
    Button1 = new QPushButton("Copy to clipboard and Email", Panel);
    Button1->setObjectName("Button1");
    auto* panel = new QHBoxLayout(Panel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addWidget(DebugLogLabel, 1);
    panel->addWidget(SaveButton);
    panel->addWidget(Button1);
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    // Made once and kept as a child, so a later save starts from the state the previous one left
    // in the dialog.
    SaveDialog = new QFileDialog(this);
    SaveDialog->setObjectName("SaveDialog");
    SaveDialog->setOption(QFileDialog::DontUseNativeDialog, true);
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setFileMode(QFileDialog::AnyFile);
    SaveDialog->setNameFilter("Text file (*.txt)");
    SaveDialog->setWindowTitle("Save Data");
    SaveDialog->selectFile("DVPDebug.txt");

    // The designed size is where it opens; the window's places (the quarter of the work area, a
    // size the user left it at) may be smaller, down to what its controls need.
    auto* content = new QVBoxLayout(this);
    content->addWidget(ShowData, 1);
    content->addWidget(Panel);
    // Must come after the layout is filled, because sizeHint is taken from it. The larger value
    // wins in each direction: a hint of 450 x 200 opens the window at 450 x 431.
    resize(kDesignedSize.expandedTo(sizeHint()));
}

TDebugForm::~TDebugForm() = default;

void TDebugForm::AddLine(const std::string& text) {
    ShowData->appendPlainText(displayText(text));
    // The new line shows from its start, not scrolled to its end.
    QTextCursor cursor = ShowData->textCursor();
    // End followed by StartOfBlock lands on the start of the last line, so for text of several
    // lines the last of them is brought into view. Setting the cursor also drops a selection the
    // user had made.
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock);
    ShowData->setTextCursor(cursor);
    ShowData->ensureCursorVisible();
    ShowData->horizontalScrollBar()->setValue(0);
    // Paints now instead of waiting for the event loop, so lines show up even while the caller
    // keeps the thread busy.
    if (ShowData->isVisible()) ShowData->viewport()->repaint();
}

bool TDebugForm::LoadFile(const std::string& path) {
    ShowData->clear();
    CTFile file;
    std::string text = file.ReadTextFile(path);
    ShowData->setPlainText(displayText(text));
    return !text.empty();
}

bool TDebugForm::RestorePlacement(const std::string& keyName) {
    // Kept before the lookup, so that a window with no saved place yet still stores one when it
    // closes.
    PlacementKey = keyName;
    WinPosRecord record;
    if (CTWindow::ReadWinPos(keyName, record)) {
        move(record.Left, record.Top);
        resize(record.Width, record.Height);
        // The saved place may come from another screen layout, so it is corrected after the move
        // and resize.
        CTWindow().KeepOnScreen(this);
        return true;
    }
    QRect work = CTWindow::WorkArea();
    move(work.topLeft());
    // Half of each side gives a quarter of the area: a work area of 1920 x 1040 gives 960 x 520.
    resize(work.width() / 2, work.height() / 2);
    return false;
}

std::string TDebugForm::SaveText() const {
    QStringList lines = ShowData->toPlainText().split(QChar('\n'));
    // Text "a\nb\n" splits into "a", "b" and "", and without this step the file would gain an
    // empty line. An empty memo splits into one empty string and so gives "".
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast(); // ends the last line
    std::string text;
    for (const QString& line : lines)
        text += line.toStdString() + "\r\n";
    return text;
}

void TDebugForm::SaveButtonClick() {
    if (ExecModal(SaveDialog) != QDialog::Accepted) return;
    QStringList files = SaveDialog->selectedFiles();
    if (files.isEmpty()) return;
    std::string path = files.first().toStdString();
    CTFile file;
    if (file.Open(path, kFileWriteNew) == kNoFileHandle) {
        ShowPlainBox("Can't open \"" + path + "\"\rfor writing", "", kBoxOk);
        return;
    }
    std::string text = SaveText();
    // With an empty memo nothing is written and 0 equals the size, so the new file stays empty and
    // neither message below appears.
    std::int64_t written = text.empty() ? 0 : file.Write(text.data(), text.size());
    file.Close();
    if (written == static_cast<std::int64_t>(text.size())) {
        if (written > 0) ShowPlainBox(path + "\rhas been saved", " ", kBoxOk);
    } else {
        // A short write (a full disk) must not pass for a saved file.
        ShowPlainBox("Writing \"" + path + "\" failed", "", kBoxOk | kBoxIconError);
    }
}

void TDebugForm::Button1Click() {
    // copy takes only the selected text, so everything is selected first; the selection stays
    // visible afterwards.
    ShowData->selectAll();
    ShowData->copy();
    std::string address = SupportMailAddress();
    ShowPlainBox("Data has been copied to the clipboard. You can now paste it into an E-mail and "
                 "send it to " +
                     address,
                 "", kBoxOk);
    // The body goes out already percent-encoded, with %0A as the line break. It holds only
    // instructions; the debug data itself travels by the clipboard.
    sendSupportMail(address, "Dovrin Pro debug data",
                    "Briefly describe your problem here:%0A%0APaste the debug data below(put "
                    "cursor below and hit CTRL+V):%0A%0AEnd Debug Data%0A");
}

void TDebugForm::closeEvent(QCloseEvent* event) {
    if (!PlacementKey.empty()) CTWindow().SaveWinPos(this, PlacementKey);
    // Runs before the event is accepted, so the form and its text still exist while the callback
    // uses them.
    if (OnClose) OnClose(1, 0, this, OwnerValue);
    event->accept();
}

// Any exception while reading the setting ends here as "", so callers need no handler of their
// own.
std::string SupportMailAddress() {
    try {
        CRegistry reg;
        reg.SetBasePath(CRegistry::kProductKey);
        return reg.ReadString("SupportEmail");
    } catch (...) {
        return "";
    }
}

// Each call of the returned function makes and shows another window. Dropping the returned view
// does not close it, and a form that cannot be made ends in an exception rather than a null view.
DebugViewFactory DebugFormViews() {
    return []() -> std::shared_ptr<DebugView> {
        TDebugForm* form = nullptr;
        if (!SafeCreateForm(form)) throw std::runtime_error("the debug window cannot be made");
        form->show();
        return std::make_shared<DebugFormView>(form);
    };
}
