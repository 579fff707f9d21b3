#include "foundation/gui/gettextform.h"

#include "foundation/core/log.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kBrowseShift = 18;
constexpr int kPanelHeight = 48;
constexpr int kGroupMargin = 8;
constexpr int kInnerRight = 10;
constexpr int kDefaultMaxLength = 32767;

} // namespace

TGetTextForm::TGetTextForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TGetTextForm");
    setWindowTitle("Dovrin Pro");
    setWindowFlag(Qt::Tool, true);
    resize(400, 200);

    GroupBox = new QGroupBox("Enter text below", this);
    GroupBox->setObjectName("GroupBox");
    GroupBox->setGeometry(kGroupMargin, kGroupMargin, 384, 140);

    BrowseButton = new QToolButton(GroupBox);
    BrowseButton->setObjectName("BrowseButton");
    BrowseButton->setText("...");
    BrowseButton->setToolTip("Browse for a file name");
    BrowseButton->setGeometry(10, 24, 18, 22);
    BrowseButton->hide();
    connect(BrowseButton, &QToolButton::clicked, this, [this] { BrowseButtonClick(); });

    TextEdit = new QLineEdit(GroupBox);
    TextEdit->setObjectName("TextEdit");
    TextEdit->setFrame(false);
    TextEdit->setGeometry(30, 24, 344, 22);

    Label1 = new QLabel(GroupBox);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    Label1->setTextFormat(Qt::PlainText);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setGeometry(12, 54, 362, 76);

    Panel = new QWidget(this);
    Panel->setObjectName("Panel");
    BitBtn1 = new QPushButton("OK", Panel);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    BitBtn1->setGeometry(0, 10, 80, 27);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    CancelButton = new QPushButton("Cancel", Panel);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setGeometry(0, 10, 80, 27);
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName("OpenDialog1");
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile);
    OpenDialog1->setDefaultSuffix("wav");
    OpenDialog1->setWindowTitle("Files");

    Timer1.setOnTimer([this] { Timer1Timer(); });
    Timer1.start(kTimeOutMs);

    layoutControls();
    CTWindow().CenterOnScreen(this);
}

TGetTextForm::~TGetTextForm() = default;

void TGetTextForm::layoutControls() {
    const int w = width();
    const int h = height();
    const int groupWidth = std::max(0, w - 2 * kGroupMargin);
    GroupBox->resize(groupWidth, GroupBox->height());
    TextEdit->resize(std::max(0, groupWidth - TextEdit->x() - kInnerRight), TextEdit->height());
    Label1->resize(std::max(0, groupWidth - Label1->x() - kInnerRight), Label1->height());
    Panel->setGeometry(0, std::max(0, h - kPanelHeight), w, kPanelHeight);
    CTWindow().CenterControls({BitBtn1, CancelButton});
}

void TGetTextForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layoutControls();
}

void TGetTextForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    formShow();
}

void TGetTextForm::formShow() {
    if (!BrowseFilter.empty()) {
        BrowseButton->show();
    } else {
        BrowseButton->hide();
        TextEdit->setGeometry(TextEdit->x() - kBrowseShift, TextEdit->y(),
                              TextEdit->width() + kBrowseShift, TextEdit->height());
    }
    if (Label1->text().isEmpty()) {
        const int shrink = Label1->height();
        Label1->hide();
        GroupBox->resize(GroupBox->width(), GroupBox->height() - shrink);
        resize(width(), height() - shrink);
    }
    if (Password) {
        TextEdit->setEchoMode(QLineEdit::Password);
        TextEdit->setStyleSheet("lineedit-password-character: 42;"); // "*"
    }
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
        Timer1.stop();
        setResult(QDialog::Rejected);
        deleteLater();
        return QDialog::Rejected;
    }
    setAttribute(Qt::WA_DeleteOnClose);
    return ExecModal(this);
}

void TGetTextForm::BitBtn1Click() {
    Text = TextEdit->text().toStdString();
    accept();
}

void TGetTextForm::BrowseButtonClick() {
    OpenDialog1->setNameFilter(QtFileFilter(BrowseFilter));
    std::string folder = CTFile::FolderOf(TextEdit->text().toStdString());
    if (folder.empty()) folder = CTFile().AppFolder();
    OpenDialog1->setDirectory(QString::fromStdString(folder));
    if (ExecModal(OpenDialog1) != QDialog::Accepted) return;
    QStringList files = OpenDialog1->selectedFiles();
    if (!files.isEmpty()) TextEdit->setText(files.first());
}

void TGetTextForm::Timer1Timer() {
    Timer1.stop();
    if (isVisible()) CancelButton->click();
}

void TGetTextForm::done(int result) {
    Timer1.stop();
    if (Password) TextEdit->clear(); // the secret does not outlive the dialog on screen
    QDialog::done(result);
}

QString QtFileFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList filters;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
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
            QString inner = description.mid(open + 1, description.size() - open - 2);
            QString innerMasks =
                inner.split(QRegularExpression("[;\\s]+"), Qt::SkipEmptyParts).join(' ');
            if (innerMasks == masks) {
                filters << description;
                continue;
            }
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
