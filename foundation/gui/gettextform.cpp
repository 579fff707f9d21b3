/*
 * Asks for one line of text in a modal dialog, and turns a bar-separated file filter into Qt's
 * form. The constructor builds the controls and starts the time-out; the caller then sets the
 * public fields and calls ShowModal. The first show copies those fields into the controls, so a
 * field changed later does not reach the screen. OK copies the edit back to Text, and OK, Cancel
 * and the time-out each close the dialog through done(). InputTextPrompt wraps this whole sequence
 * for callers that just want a string.
 */
#include "foundation/gui/gettextform.h"

#include "foundation/core/log.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"

#include <QBoxLayout>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QToolButton>

namespace {

constexpr int kDefaultMaxLength = 32767;
// The designed size, and its height without the explanatory text.
constexpr QSize kDesignedSize(400, 200);
constexpr int kDesignedWithoutPrompt = 124;

} // namespace

TGetTextForm::TGetTextForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TGetTextForm");
    setWindowTitle("Dovrin Pro");
    setWindowFlag(Qt::Tool, true);

    GroupBox = new QGroupBox("Enter text below", this);
    GroupBox->setObjectName("GroupBox");

    TextEdit = new QLineEdit(GroupBox);
    TextEdit->setObjectName("TextEdit");
    TextEdit->setFrame(false);
    BrowseButton = new QToolButton(GroupBox);
    BrowseButton->setObjectName("BrowseButton");
    BrowseButton->setText("...");
    BrowseButton->setToolTip("Browse for a file name");
    BrowseButton->hide();
    connect(BrowseButton, &QToolButton::clicked, this, [this] { BrowseButtonClick(); });

    Label1 = new QLabel(GroupBox);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    Label1->setTextFormat(Qt::PlainText);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setTextFormat(Qt::PlainText);

    auto* group = new QVBoxLayout(GroupBox);
    group->addLayout(formkit::fieldRow(nullptr, TextEdit, BrowseButton));
    group->addWidget(Label1, 1);

    Panel = new QWidget(this);
    Panel->setObjectName("Panel");
    BitBtn1 = new QPushButton("OK", Panel);
    BitBtn1->setObjectName("BitBtn1");
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    CancelButton = new QPushButton("Cancel", Panel);
    CancelButton->setObjectName("CancelButton");
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    QDialogButtonBox* buttons =
        formkit::buttonRow(Panel, {{BitBtn1, QDialogButtonBox::AcceptRole},
                                   {CancelButton, QDialogButtonBox::RejectRole}});
    buttons->setCenterButtons(true);
    auto* panel = new QVBoxLayout(Panel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addWidget(buttons);
    BitBtn1->setDefault(true);

    auto* content = new QVBoxLayout;
    content->addWidget(GroupBox, 1);
    content->addWidget(Panel);
    formkit::setDesignedLayout(this, content, kDesignedSize);

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName("OpenDialog1");
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile);
    OpenDialog1->setDefaultSuffix("wav");
    OpenDialog1->setWindowTitle("Files");

    // The 90 seconds run from construction, not from the first show, so the time a caller takes to
    // set the fields counts too.
    Timer1.setOnTimer([this] { Timer1Timer(); });
    Timer1.start(kTimeOutMs);

    formkit::fitToContent(this);
    CTWindow().CenterOnScreen(this);
}

TGetTextForm::~TGetTextForm() = default;

void TGetTextForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog that is hidden and shown again gets another show event; filling the edit a second
    // time would overwrite what the user has typed.
    if (shownOnce_) return;
    shownOnce_ = true;
    formShow();
}

void TGetTextForm::formShow() {
    // The layout gives a hidden browse button's room to the edit.
    BrowseButton->setVisible(!BrowseFilter.empty());
    // With no prompt the label gives up its room, and the least size drops from 400 x 200 to 400 x
    // 124.
    if (Label1->text().isEmpty()) {
        Label1->hide();
        formkit::setDesignedSize(this, QSize(kDesignedSize.width(), kDesignedWithoutPrompt));
    }
    if (Password) {
        TextEdit->setEchoMode(QLineEdit::Password);
        TextEdit->setStyleSheet("lineedit-password-character: 42;"); // "*"
    }
    // A MaxLength of 5 caps the edit at 5 characters, while 0 or a negative value gives 32767. A
    // starting text beyond the cap is cut to it.
    TextEdit->setMaxLength(MaxLength > 0 ? MaxLength : kDefaultMaxLength);
    TextEdit->setText(QString::fromStdString(Text));
    if (!Caption.empty()) GroupBox->setTitle(QString::fromStdString(Caption));
    TextEdit->setFocus();
    TextEdit->selectAll();
}

int TGetTextForm::ShowModal() {
    if (UnattendedRun()) {
        // The text itself stays out of the log: it may be a password.
        std::string caption = Caption.empty() ? GroupBox->title().toStdString() : Caption;
        WriteDebugLine("OTHR:Input \"" + caption + "\" " + Label1->text().toStdString() +
                       " answered Cancel");
        // This path does not go through done(), so the timer is stopped, the result set and the
        // deletion queued here. deleteLater keeps the object alive until control is back in the
        // event loop, so the caller can still touch the form right after the return.
        Timer1.stop();
        setResult(QDialog::Rejected);
        deleteLater();
        return QDialog::Rejected;
    }
    setAttribute(Qt::WA_DeleteOnClose);
    return ExecModal(this);
}

void TGetTextForm::BitBtn1Click() {
    // The text must be taken before accept(), which leads to done(), where a password edit is
    // cleared.
    Text = TextEdit->text().toStdString();
    accept();
}

void TGetTextForm::BrowseButtonClick() {
    OpenDialog1->setNameFilter(QtFileFilter(BrowseFilter));
    // Browsing starts in the folder of the path already typed, or in the program's folder when the
    // text names none. Cancelling leaves the edit as it was.
    std::string folder = CTFile::FolderOf(TextEdit->text().toStdString());
    if (folder.empty()) folder = CTFile().AppFolder();
    OpenDialog1->setDirectory(QString::fromStdString(folder));
    if (ExecModal(OpenDialog1) != QDialog::Accepted) return;
    QStringList files = OpenDialog1->selectedFiles();
    if (!files.isEmpty()) TextEdit->setText(files.first());
}

void TGetTextForm::Timer1Timer() {
    // The click takes the same way out as a user's Cancel, through reject() and done(). A form
    // that is not on screen is left alone.
    Timer1.stop();
    if (isVisible()) CancelButton->click();
}

void TGetTextForm::done(int result) {
    // accept() and reject() both pass through here, so the timer cannot fire on a dialog that has
    // already been answered.
    Timer1.stop();
    if (Password) TextEdit->clear(); // the secret does not outlive the dialog on screen
    QDialog::done(result);
}

QString QtFileFilter(const std::string& filter) {
    // The parts are walked in pairs, description then masks. "Sound|*.wav;*.mp3" becomes "Sound
    // (*.wav *.mp3)", as Qt separates masks by spaces. An empty filter gives an empty string.
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList filters;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        // An odd last part has no masks. It is kept as a bare description, or dropped when empty,
        // as after the trailing bar of "Text|*.txt|".
        if (i + 1 >= parts.size()) {
            if (!description.isEmpty()) filters << description;
            break;
        }
        QString masks = parts[i + 1].split(';', Qt::SkipEmptyParts).join(' ').trimmed();
        if (masks.isEmpty()) {
            if (!description.isEmpty()) filters << description;
            continue;
        }
        qsizetype open = description.lastIndexOf('(');
        if (open >= 0 && description.endsWith(')')) {
            // For "Text (*.txt)" the bracket is at 5 and the size is 12, so mid(6, 5) gives
            // "*.txt"; when that equals the masks, the description is used unchanged.
            QString inner = description.mid(open + 1, description.size() - open - 2);
            QString innerMasks =
                inner.split(QRegularExpression("[;\\s]+"), Qt::SkipEmptyParts).join(' ');
            if (innerMasks == masks) {
                filters << description;
                continue;
            }
            // A closing bracket that says something else is replaced, so the masks are not shown
            // twice: "Text (*.txt)|*.txt;*.log" gives "Text (*.txt *.log)".
            description = description.left(open).trimmed();
        }
        filters << (description.isEmpty() ? masks : description + " (" + masks + ")");
    }
    return filters.join(";;");
}

TGetTextForm* NewGetTextForm(QWidget* owner) {
    TGetTextForm* form = nullptr;
    if (!SafeCreateForm(form, owner)) return nullptr;
    return form;
}

int InputTextPrompt(QWidget* owner, std::string& text, const std::string& caption,
                    const std::string& prompt, const std::string& browseFilter) {
    QPointer<TGetTextForm> form(NewGetTextForm(owner));
    if (!form) return 0;
    // The fields and the prompt must be in place before ShowModal, as formShow reads them just
    // once; an empty prompt hides the label there.
    form->Text = text;
    form->Caption = caption;
    form->BrowseFilter = browseFilter;
    form->Label1->setText(QString::fromStdString(prompt));
    int result = form->ShowModal();
    if (result != QDialog::Accepted || !form) return 0;
    text = form->Text;
    return 1;
}

int InputText(QWidget* owner, std::string& text, const std::string& caption,
              const std::string& browseFilter) {
    return InputTextPrompt(owner, text, caption, "", browseFilter);
}
