/*
 * Shows the program's message box with its optional count-down, and a plain Qt box. ShowMsgBox
 * fills the fields of a TTMsgBoxForm, waits in ExecModal and turns the Result left by the button
 * handlers into its answer. The fields must be set before the box shows, because formShow reads
 * them once, at the first show event. A shared flag makes ShowMsgBox refuse a second box while one
 * is open; ShowQtPlainBox neither checks nor sets that flag.
 */
#include "foundation/gui/msgbox.h"

#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>

#include <algorithm>

namespace {

// Shorter than a second, so that the count-down in whole seconds does not normally skip a number.
constexpr int kTickMs = 750;
constexpr QSize kDesignedSize(484, 201);

// Timers and events go on running while a box waits, so other code can ask for a box in the
// meantime; this flag turns it away.
bool boxOpen = false;

// Clears the open-box flag however the box ends.
struct OpenBoxGuard {
    OpenBoxGuard() { boxOpen = true; }
    ~OpenBoxGuard() { boxOpen = false; }
    OpenBoxGuard(const OpenBoxGuard&) = delete;
    OpenBoxGuard& operator=(const OpenBoxGuard&) = delete;
};

// The window a box belongs to: the open dialog, else the active window. Under a window manager a
// box without one is stacked apart from the window it asks about, and may open behind it.
QWidget* boxOwner() {
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    return owner && owner->isVisible() ? owner->window() : nullptr;
}

} // namespace

QString BoxDisplayText(const std::string& text) {
    QString s = QString::fromStdString(text);
    // The pair goes first: if lone CRs were replaced before it, each CR LF would end up as two
    // line breaks.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QChar('\r'), QChar('\n'));
    return s;
}

bool MsgBoxOpen() {
    return boxOpen;
}

TTMsgBoxForm::TTMsgBoxForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TTMsgBoxForm");
    setWindowTitle("Message ");
    setWindowFlag(Qt::Tool, true);

    MessageLabel = formkit::textMemo("MessageLabel", this, 24);
    MessageLabel->setFrameShape(QFrame::NoFrame);
    MessageLabel->setFocusPolicy(Qt::NoFocus);
    QPalette pal = MessageLabel->palette();
    // With the button colour as its background the text control looks like part of the dialog and
    // not like an input field.
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    MessageLabel->setPalette(pal);

    IconLabel = new QLabel(this);
    IconLabel->setObjectName("IconLabel");
    IconLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    Panel = new QWidget(this);
    Panel->setObjectName("Panel");

    TimeLeftLabel = new QLabel("Time Left:", Panel);
    TimeLeftLabel->setObjectName("TimeLeftLabel");
    TimeOutLabel = formkit::valueLabel("TimeOutLabel", Panel);
    QFont bold = formkit::namedFont("Arial");
    bold.setBold(true);
    TimeOutLabel->setFont(bold);
    TimeOutLabel->setStyleSheet("color: blue;");
    Label1 = new QLabel("Click here to stop timer", Panel);
    Label1->setObjectName("Label1");
    Label1->setCursor(Qt::PointingHandCursor);
    // A QLabel has no signal for a mouse press, so the press is caught in eventFilter.
    Label1->installEventFilter(this);
    auto* countDown = new QHBoxLayout;
    countDown->addWidget(TimeLeftLabel);
    countDown->addWidget(TimeOutLabel);
    countDown->addStretch(1);
    countDown->addWidget(Label1);

    Button1 = new QPushButton("OK", Panel);
    Button1->setObjectName("Button1");
    Button1->setMinimumSize(88, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    CancelButton = new QPushButton("Cancel", Panel);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setMinimumSize(90, 25);
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    QDialogButtonBox* buttons =
        formkit::buttonRow(Panel, {{Button1, QDialogButtonBox::AcceptRole},
                                   {CancelButton, QDialogButtonBox::RejectRole}});
    buttons->setCenterButtons(true);

    auto* panel = new QVBoxLayout(Panel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addLayout(countDown);
    panel->addWidget(buttons);

    // The text in the middle of the room the box has; a longer text makes the box higher.
    auto* content = new QVBoxLayout;
    content->addStretch(1);
    auto* message = new QHBoxLayout;
    message->addWidget(IconLabel, 0, Qt::AlignTop);
    message->addWidget(MessageLabel, 1);
    content->addLayout(message);
    content->addStretch(1);
    content->addWidget(Panel);
    formkit::setDesignedLayout(this, content, kDesignedSize);

    // The timer runs before the box is shown. Until formShow sets EndTime, Timer1Timer returns at
    // once.
    Timer1.setOnTimer([this] { Timer1Timer(); });
    Timer1.start(kTickMs);

    formkit::fitToContent(this);
    CTWindow().CenterOnScreen(this);
}

TTMsgBoxForm::~TTMsgBoxForm() = default;

void TTMsgBoxForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can get further show events, for instance when it is restored after being
    // minimised. They must not start the count-down anew or overwrite the text of the controls.
    if (shownOnce_) return;
    shownOnce_ = true;
    formShow();
}

void TTMsgBoxForm::formShow() {
    if (!CancelCaption.empty()) {
        CancelButton->setText(QString::fromStdString(CancelCaption));
        CancelButton->setEnabled(true);
        CancelButton->show();
    } else {
        // Hidden and disabled together: reject and the choice of the default button test both
        // states.
        CancelButton->hide();
        CancelButton->setEnabled(false);
    }
    Button1->setText(QString::fromStdString(OkCaption));

    if (TimeOut > 0) {
        // The end is kept as a point in time, so late ticks do not lengthen the count-down: shown
        // at second 1000 with a time-out of 30, the box ends at 1030.
        EndTime = platform::clock().unixTime() + TimeOut;
        TimeOutLabel->setText(QString::number(TimeOut));
        TimeLeftLabel->show();
        TimeOutLabel->show();
        Label1->show();
    } else {
        EndTime = 0;
        TimeLeftLabel->hide();
        TimeOutLabel->hide();
        Label1->hide(); // there is no timer to stop
    }

    QPushButton* def = DefaultButton == MsgBoxDefault::Ok ? Button1 : CancelButton;
    // With Cancel as the default but no Cancel caption, there is no usable button to mark here. A
    // time-out still answers Cancel, through pressDefault.
    if (def->isEnabled() && !def->isHidden()) {
        def->setDefault(true);
        def->setFocus();
    }

    MsgBoxKind kind = Kind;
    if (kind == MsgBoxKind::Auto)
        kind = CancelCaption.empty() ? MsgBoxKind::Information : MsgBoxKind::Question;
    const QStyle::StandardPixmap picture =
        kind == MsgBoxKind::Question  ? QStyle::SP_MessageBoxQuestion
        : kind == MsgBoxKind::Warning ? QStyle::SP_MessageBoxWarning
                                      : QStyle::SP_MessageBoxInformation;
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    IconLabel->setPixmap(style()->standardIcon(picture, nullptr, this).pixmap(side, side));
    IconLabel->setFixedSize(side, side);

    MessageLabel->setPlainText(BoxDisplayText(MessageText));
    // Alignment belongs to the text blocks, so it is merged over the whole document after
    // setPlainText has created them.
    QTextCursor all(MessageLabel->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    all.mergeBlockFormat(centred);
}

void TTMsgBoxForm::Timer1Timer() {
    if (EndTime == 0) return;
    // For an end at 1030, a tick at 1012 shows 18. A tick after the end would give a negative
    // number, so it is raised to 0, which presses the default button.
    std::int64_t left = std::max<std::int64_t>(0, EndTime - platform::clock().unixTime());
    if (!TimeOutLabel->isHidden()) TimeOutLabel->setText(QString::number(left));
    if (left == 0) {
        TimeOutLabel->setText("0");
        pressDefault();
    }
}

void TTMsgBoxForm::pressDefault() {
    // Timer and end time are cleared before the handler runs, so no later tick can press the
    // button again.
    Timer1.stop();
    EndTime = 0;
    Result = 2;
    // The handler itself, so a hidden Cancel button still answers Cancel.
    if (DefaultButton == MsgBoxDefault::Ok)
        Button1Click();
    else
        CancelButtonClick();
}

void TTMsgBoxForm::Button1Click() {
    Timer1.stop();
    Result = 1;
    // Hides the dialog and emits finished, which ends the wait in ExecModal. Result is set by
    // then, ready for ShowMsgBox to read.
    done(QDialog::Accepted);
}

void TTMsgBoxForm::CancelButtonClick() {
    Timer1.stop();
    Result = 2;
    done(QDialog::Rejected);
}

void TTMsgBoxForm::Label1Click() {
    // Only the ticks end. The box stays open and waits for an answer without a time limit.
    Timer1.stop();
}

bool TTMsgBoxForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label1 && event->type() == QEvent::MouseButtonPress) {
        Label1Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TTMsgBoxForm::reject() {
    // Escape and the window's close button: Cancel where there is one, else closed without OK.
    if (CancelButton->isEnabled() && !CancelButton->isHidden()) {
        // This closes the box through done, not through reject, so the call does not come back
        // here.
        CancelButtonClick();
        return;
    }
    // Result is left as it is on this path: still 0 if no button was pressed, which ShowMsgBox
    // reports as Cancel.
    Timer1.stop();
    QDialog::reject();
}

MsgBoxResult ShowMsgBox(const std::string& text, int timeOutSeconds, const std::string& okCaption,
                        MsgBoxDefault defaultButton, const std::string& cancelCaption) {
    // Tested before the guard is made; a guard made for a refused call would clear the flag of the
    // box that is still open.
    if (boxOpen) return MsgBoxResult::Busy;
    OpenBoxGuard guard;

    if (UnattendedRun()) {
        MsgBoxResult answer =
            defaultButton == MsgBoxDefault::Ok ? MsgBoxResult::Ok : MsgBoxResult::Cancel;
        WriteDebugLine("OTHR:MsgBox \"" + text + "\" answered " +
                       (answer == MsgBoxResult::Ok ? okCaption : std::string("Cancel")));
        return answer;
    }

    RestoreApplication();
    TTMsgBoxForm* created = nullptr;
    if (!SafeCreateForm(created, boxOwner())) {
        // The plain box can tell but not ask, so the answer is Cancel and never an OK that nobody
        // gave.
        ShowPlainBox(text, "", kBoxOk);
        return MsgBoxResult::Cancel;
    }
    QPointer<TTMsgBoxForm> form(created);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->MessageText = text;
    // The field has 16 bits. Unclamped, 70000 seconds would wrap to 4464; clamped, they become
    // 65535, and a negative value becomes 0, no count-down.
    form->TimeOut = static_cast<std::uint16_t>(std::clamp(timeOutSeconds, 0, 65535));
    form->OkCaption = okCaption;
    form->CancelCaption = cancelCaption;
    form->DefaultButton = defaultButton;
    ExecModal(form);
    // ExecModal keeps a self-deleting form alive for this read. If the form was destroyed during
    // the wait the result counts as 0, and every value except 1 becomes Cancel.
    int result = form ? form->Result : 0;
    return result == 1 ? MsgBoxResult::Ok : MsgBoxResult::Cancel;
}

MsgBoxResult ShowMsgBoxDefaultOk(const std::string& text, int timeOutSeconds,
                                 const std::string& okCaption, const std::string& cancelCaption) {
    return ShowMsgBox(text, timeOutSeconds, okCaption, MsgBoxDefault::Ok, cancelCaption);
}

int ShowQtPlainBox(const std::string& text, const std::string& title, unsigned flags) {
    if (UnattendedRun()) {
        WriteDebugLine("OTHR:Box \"" + title + "\": " + text);
        return kBoxResultOk;
    }
    QMessageBox* created = nullptr;
    if (!SafeCreateForm(created, boxOwner())) {
        // No window could be made, so the text goes to the log instead of being lost.
        WriteDebugLine("OTHR:Box \"" + title + "\": " + text);
        return kBoxResultOk;
    }
    QPointer<QMessageBox> box(created);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QString::fromStdString(title));
    box->setText(BoxDisplayText(text));
    // By default Qt guesses the format, and a text that looks like HTML would be shown as markup.
    box->setTextFormat(Qt::PlainText);
    box->setIcon((flags & kBoxIconError) ? QMessageBox::Critical : QMessageBox::NoIcon);
    box->setStandardButtons(QMessageBox::Ok);
    ExecModal(box);
    return kBoxResultOk;
}
