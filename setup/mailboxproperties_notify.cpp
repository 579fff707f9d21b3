// The Notification and Active Times pages of the mailbox properties dialog, with the e-mail, LAN
// and YAC setups and the new-message alert.

#include "setup/mailboxpropertiesform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/msgbox.h"
#include "mailbox/mailboxnodes.h"
#include "notify/sendmailobj.h"
#include "notify/yacsetup.h"
#include "setup/editors.h"
#include "telephony/playorsayque.h"
#include "widgets/picktimesframe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace {

// Returns the same pointer with its own type, so a widget can be created, named and stored in a
// typed field in one expression. The object name is what findChild and style sheets look up, so
// changing one can break code that relies on it.
template <class T> T* named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// Making a QGroupBox checkable also checks it, so every group built here starts switched on until
// loadNotification sets it from the mailbox. While a group is unchecked, Qt disables the widgets
// inside it but leaves their values and check marks alone.
QGroupBox* checkGroup(const char* name, const char* title) {
    auto* group = named(new QGroupBox(title), name);
    group->setCheckable(true);
    return group;
}

// A notification group with its "Setup" button beside it: the setup can be opened while the
// group is still unchecked (its OK checks the group).
QHBoxLayout* withSetup(QGroupBox* group, QPushButton* setup) {
    // The row has no parent yet. The group and button get theirs when the caller adds the row to a
    // layout that is installed on a widget. The button ends up a sibling of the group and not its
    // child, which is why unchecking the group does not disable it.
    auto* row = new QHBoxLayout;
    row->addWidget(group, 1);
    row->addWidget(setup);
    return row;
}

// A page's content that scrolls vertically: as wide as the content wants, as high as it wants up
// to a number of lines, and no least height of its own (the dialog's other pages set that).
class PageScrollArea : public QScrollArea {
public:
    explicit PageScrollArea(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    // Asks for the content's full width plus room for a vertical scroll bar, so that the bar does
    // not cover or squeeze the content when it appears. The height is capped: with a 16 pixel font
    // height the cap is 24 * 16 = 384, so content 600 high asks for 384 and scrolls, while content
    // 300 high asks for 300.
    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        const QSize content = widget()->sizeHint();
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        // Measured in font heights and not in pixels, so the cap grows with the user's font.
        const int most = kMostLines * fontMetrics().height();
        return {content.width() + bar + 2 * frameWidth(),
                std::min(content.height(), most) + 2 * frameWidth()};
    }
    QSize minimumSizeHint() const override {
        if (!widget()) return QScrollArea::minimumSizeHint();
        // The width the content needs, so that only the height scrolls.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        // The height comes from the base class and ignores the content, which lets the dialog
        // become shorter than this page.
        return {widget()->minimumSizeHint().width() + bar + 2 * frameWidth(),
                QScrollArea::minimumSizeHint().height()};
    }

private:
    static constexpr int kMostLines = 24;
};

// Passed to the Yac editor along with the current setup. The tags in angle brackets are handed on
// as they stand; nothing here fills them in.
constexpr const char* kYacMessage =
    "<name>, called from <number>. This was a <type> call. You have <#messages> messages";

// A GUID that can stand in a file name of the program folder: no folder part, no dot names.
bool IsPlainFileNamePart(const std::string& text) {
    // The empty text needs its own test, since the loop below would accept it. A GUID in braces
    // has 38 characters, well within the limit of 64.
    if (text.empty() || text.size() > 64) return false;
    for (const char c : text) {
        // A list of permitted characters, so whatever is not named is refused: slashes,
        // backslashes, colons, dots, spaces and non-ASCII bytes. "{12AB-34}" passes, while "../x"
        // fails at its first character.
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        c == '-' || c == '_' || c == '{' || c == '}';
        if (!ok) return false;
    }
    return true;
}

} // namespace

// Builds the widgets and wires the buttons but loads no values; loadNotification does that later
// through the pointers stored here, so this must run first. Most widgets are created without a
// parent and get one when their layout takes them in.
QWidget* TMailBoxPropertiesForm::buildNotificationPage() {
    // The page is taller than the others once its notifications are on: it scrolls within the
    // dialog instead of making the dialog taller than a laptop's screen, or larger on opening.
    auto* page = named(new QWidget, "NotificationTab");
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = named(new PageScrollArea(page), "NotificationScroll");
    pageLayout->addWidget(scroll);
    auto* content = named(new QWidget, "NotificationContent");
    auto* rows = new QVBoxLayout(content);
    // Two columns above the times, which take the page's whole width.
    auto* grid = new QGridLayout;
    rows->addLayout(grid);

    NotifyAbortGroup = checkGroup("NotifyAbortGroup", "Abort the notification if ");
    auto* abort = new QVBoxLayout(NotifyAbortGroup);
    AbortNoMessageButton = named(new QCheckBox("No message was left."), "AbortNoMessageButton");
    AbortNoFaxButton = named(new QCheckBox("The call was a fax."), "AbortNoFaxButton");
    AbortVoiceCallButton = named(new QCheckBox("The call was a voice call."), "AbortVoiceCallButton");
    abort->addWidget(AbortNoMessageButton);
    abort->addWidget(AbortNoFaxButton);
    abort->addWidget(AbortVoiceCallButton);
    grid->addWidget(NotifyAbortGroup, 0, 0);

    // Radio buttons exclude each other only among siblings of one parent. This box keeps the
    // caller choice separate from the pager or phone choice, which has its own group.
    auto* who = new QGroupBox("Notify for");
    auto* w = new QVBoxLayout(who);
    PageAlways = named(new QRadioButton("Every caller"), "PageAlways");
    PageNormal = named(new QRadioButton("Callers in the phone book only"), "PageNormal");
    w->addWidget(PageAlways);
    w->addWidget(PageNormal);
    grid->addWidget(who, 1, 0);

    // Row 2 takes the spare height, so the two boxes on the left keep their natural size beside
    // the tall remote notifications group, which spans rows 1 and 2.
    grid->setRowStretch(2, 1);
    NotifyTimesFrame = named(new TPickTimesFrame(content), "NotifyTimesFrame");
    rows->addWidget(NotifyTimesFrame, 1);

    AlertMessagesGroup = checkGroup("AlertMessagesGroup",
                                    "If there are new messages play/say this until I acknowledge ");
    auto* alert = new QHBoxLayout(AlertMessagesGroup);
    AudioNotifyButton = formkit::button("AudioNotifyButton", "The Message", content);
    MsgRepeatComboBox = named(new QComboBox, "MsgRepeatComboBox");
    // loadNotification selects an entry by its text and the box is not editable, so an interval
    // can be selected only if it is in this list. saveNotification reads the text back with atoi,
    // so the entries must remain plain numbers.
    for (int m : {1, 2, 3, 4, 5, 10, 15, 20, 30, 40, 50, 60}) MsgRepeatComboBox->addItem(QString::number(m));
    alert->addWidget(AudioNotifyButton);
    alert->addWidget(new QLabel("every"));
    alert->addWidget(MsgRepeatComboBox);
    alert->addWidget(new QLabel("minutes"));
    grid->addWidget(AlertMessagesGroup, 0, 1);

    EnableNotificationsGroup = checkGroup("EnableNotificationsGroup", "Enable remote notifications ");
    auto* e = new QVBoxLayout(EnableNotificationsGroup);
    PagerNotifyGroup =
        checkGroup("PagerNotifyGroup", "Yes notify me of calls using my pager or phone ");
    auto* p = new QGridLayout(PagerNotifyGroup);
    NumberToPagerButton = named(new QRadioButton("a pager"), "NumberToPagerButton");
    NumberToCellPhoneButton = named(new QRadioButton("another phone"), "NumberToCellPhoneButton");
    PagerNumber = named(new QLineEdit, "PagerNumber");
    PostPageNumber = named(new QLineEdit, "PostPageNumber");
    MsgAutoPlayButton = named(new QCheckBox("Play the message after dialing"), "MsgAutoPlayButton");
    PagerInfoButton = formkit::button("PagerInfoButton", "?", content);
    p->addWidget(new QLabel("Dial"), 0, 0);
    p->addWidget(PagerNumber, 0, 1);
    p->addWidget(PagerInfoButton, 0, 2);
    p->addWidget(NumberToPagerButton, 1, 0);
    p->addWidget(NumberToCellPhoneButton, 1, 1);
    p->addWidget(new QLabel("then dial"), 2, 0);
    p->addWidget(PostPageNumber, 2, 1);
    p->addWidget(MsgAutoPlayButton, 3, 0, 1, 2);
    e->addWidget(PagerNotifyGroup);
    SendMailNotifyGroup = checkGroup("SendMailNotifyGroup", "Notify me of calls via E-mail ");
    SendMailSetupButton = formkit::button("SendMailSetupButton", "Setup", content);
    // The row goes into the layout of EnableNotificationsGroup, so the Setup button is disabled
    // with that outer group, though not with the e-mail group next to it. The LAN and Yac rows
    // work the same way.
    e->addLayout(withSetup(SendMailNotifyGroup, SendMailSetupButton));
    NetNotifyGroup = checkGroup("NetNotifyGroup", "Yes notify people using my local network ");
    NetNotifySetupButton = formkit::button("NetNotifySetupButton", "Setup", content);
    e->addLayout(withSetup(NetNotifyGroup, NetNotifySetupButton));
    UseYacNotifyGroup = checkGroup("UseYacNotifyGroup", "Use Yac ");
    YacSetupButton = formkit::button("YacSetupButton", "Setup", content);
    e->addLayout(withSetup(UseYacNotifyGroup, YacSetupButton));
    grid->addWidget(EnableNotificationsGroup, 1, 1, 2, 1);
    // Hands the content to the scroll area, which owns it from here on. Qt wants the content's
    // layout to be in place before this call, otherwise the content may not show.
    scroll->setWidget(content);

    connect(AudioNotifyButton, &QPushButton::clicked, this, [this] { AudioNotifyButtonClick(); });
    connect(SendMailSetupButton, &QPushButton::clicked, this, [this] { SendMailSetupClick(); });
    connect(NetNotifySetupButton, &QPushButton::clicked, this, [this] { NetNotifySetupClick(); });
    connect(YacSetupButton, &QPushButton::clicked, this, [this] { YacSetupClick(); });
    connect(PagerInfoButton, &QPushButton::clicked, this,
            [this] { ShowMsgBox(ReadString(25), 0, "OK", MsgBoxDefault::Ok, ""); });
    return page;
}

QWidget* TMailBoxPropertiesForm::buildActiveTimesPage() {
    auto* page = named(new QWidget, "ActiveTimesTab");
    auto* v = new QVBoxLayout(page);
    v->addWidget(new QLabel("Active times (choose weekly or a specific date)"));
    ActivePickTimesFrame = named(new TPickTimesFrame(page), "ActivePickTimesFrame");
    v->addWidget(ActivePickTimesFrame);
    return page;
}

// Needs all the pages built, because it connects through their widget pointers. textChanged and
// toggled also fire when code changes a value, so loading the form or a setup that checks its
// group schedules an update as well. Switching a radio pair fires twice, once for each button.
void TMailBoxPropertiesForm::connectUpdates() {
    for (QLineEdit* edit : {MailBoxNameEdit, MailBoxActivateEdit, PreviousMailboxEdit,
                            CaptionTemplateEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { ScheduleUpdate(); });
    for (QGroupBox* group : {EnableNotificationsGroup, PagerNotifyGroup, SendMailNotifyGroup,
                             NetNotifyGroup, UseYacNotifyGroup, UseSecurityGroup})
        connect(group, &QGroupBox::toggled, this, [this] { ScheduleUpdate(); });
    // Naming the common base class lets different button classes share one list.
    for (QAbstractButton* button :
         std::initializer_list<QAbstractButton*>{LoggingButton, BackupMessagesButton,
                                                 NumberToPagerButton, NumberToCellPhoneButton,
                                                 UseParentsSecurityButton, SpecifyOwnButton,
                                                 GlobalButton, NoBeepAfterRecordingButton})
        connect(button, &QAbstractButton::toggled, this, [this] { ScheduleUpdate(); });
}

// --- Loading and saving ---------------------------------------------------------------------

void TMailBoxPropertiesForm::loadNotification() {
    // MailBox must be set, and AlertMsg must already hold the mailbox's alert, because the alert
    // controls below are filled from the form's copy.
    const std::int32_t flags = MailBox->NotifyFlags;
    AbortNoMessageButton->setChecked(flags & kNotifyNotWithoutMessage);
    AbortNoFaxButton->setChecked(flags & kNotifyNotForFax);
    AbortVoiceCallButton->setChecked(flags & kNotifyNotForVoice);
    // The group has no flag of its own: it is on when at least one of the three conditions is set.
    NotifyAbortGroup->setChecked(flags & (kNotifyNotWithoutMessage | kNotifyNotForFax |
                                          kNotifyNotForVoice));
    if (flags & kNotifyPhoneBookCallers)
        PageNormal->setChecked(true);
    else
        PageAlways->setChecked(true);
    NotifyTimesFrame->SetText(MailBox->NotifyTimes);
    NotifyTimesFrame->Init();
    AlertMessagesGroup->setChecked(AlertMsg.USE);
    // An interval below 1 is shown as 5 minutes, so a stored 0 selects "5".
    MsgRepeatComboBox->setCurrentText(QString::number(AlertMsg.MIN < 1 ? 5 : AlertMsg.MIN));
    // This flag is inverted: it is set when notifications are off, so flags of 0 mean enabled.
    EnableNotificationsGroup->setChecked(!(flags & kNotifyOff));
    const bool pager = flags & kNotifyByCall;
    PagerNotifyGroup->setChecked(pager);
    PagerNumber->setText(QString::fromStdString(MailBox->NotifyPreDial));
    if (pager) {
        // The two buttons exclude each other, so if both flags are set the second call wins and
        // the phone is selected.
        NumberToPagerButton->setChecked(flags & kNotifyPager);
        NumberToCellPhoneButton->setChecked(flags & kNotifyPhone);
        PostPageNumber->setText(QString::fromStdString(MailBox->NotifyPostDial));
        if (flags & kNotifyPhone) MsgAutoPlayButton->setChecked(MailBox->MsgAutoPlay != 0);
    }
    SendMailNotifyGroup->setChecked(flags & kNotifyEMail);
    NetNotifyGroup->setChecked(flags & kNotifyLAN);
    UseYacNotifyGroup->setChecked(flags & kNotifyYAC);
    ActivePickTimesFrame->SetText(MailBox->ActiveTimes);
    ActivePickTimesFrame->Init();
}

// The counterpart of loadNotification. It only adds bits to NotifyFlags and never clears one, so
// the caller must pass a mailbox whose notification bits are already clear; otherwise an unchecked
// box would leave its old bit set.
void TMailBoxPropertiesForm::saveNotification(CMailBoxNode& mailbox) {
    std::int32_t& flags = mailbox.NotifyFlags;
    // The boxes keep their check marks while the group is off, so the group has to be tested
    // first.
    if (NotifyAbortGroup->isChecked()) {
        if (AbortNoMessageButton->isChecked()) flags |= kNotifyNotWithoutMessage;
        if (AbortNoFaxButton->isChecked()) flags |= kNotifyNotForFax;
        if (AbortVoiceCallButton->isChecked()) flags |= kNotifyNotForVoice;
    }
    flags |= PageNormal->isChecked() ? kNotifyPhoneBookCallers : kNotifyEveryCaller;
    mailbox.NotifyTimes = NotifyTimesFrame->GetText();
    // Assign copies the form's sound settings and comes first, because USE and MIN are then
    // overwritten with what the page shows.
    mailbox.AlertMsg.Assign(AlertMsg);
    mailbox.AlertMsg.USE = AlertMessagesGroup->isChecked();
    mailbox.AlertMsg.MIN = std::atoi(MsgRepeatComboBox->currentText().toStdString().c_str());
    if (!EnableNotificationsGroup->isChecked()) flags |= kNotifyOff;
    // The number to dial is stored even with the pager group off, so it survives switching the
    // group off and on again. The number dialled afterwards and the auto-play choice are written
    // only inside the branches below; otherwise the mailbox keeps what it had.
    mailbox.NotifyPreDial = PagerNumber->text().toStdString();
    if (PagerNotifyGroup->isChecked()) {
        flags |= kNotifyByCall;
        if (NumberToPagerButton->isChecked()) flags |= kNotifyPager;
        if (NumberToCellPhoneButton->isChecked()) {
            flags |= kNotifyPhone;
            mailbox.MsgAutoPlay = MsgAutoPlayButton->isChecked() ? 1 : 0;
        }
        mailbox.NotifyPostDial = PostPageNumber->text().toStdString();
    }
    if (SendMailNotifyGroup->isChecked()) flags |= kNotifyEMail;
    if (NetNotifyGroup->isChecked()) flags |= kNotifyLAN;
    if (UseYacNotifyGroup->isChecked()) flags |= kNotifyYAC;
    // The setup dialogs change only the form's copies of these three texts. They are handed to the
    // mailbox here, along with the rest of the page.
    mailbox.MailObj = MailObj;
    mailbox.LANNotifyFile = LANNotifyFile;
    mailbox.NotifyYac = NotifyYac;
    mailbox.ActiveTimes = ActivePickTimesFrame->GetText();
}

// --- Sub-dialogs ----------------------------------------------------------------------------

void TMailBoxPropertiesForm::AudioNotifyButtonClick() {
    CMailboxTags tags;
    FillPreviewTags(tags);
    // Set after FillPreviewTags so that this text is the one that stands.
    tags.SampleText = ReadString(56);
    CAudioPreset sound;
    // The editor works on a copy, and only a result of 1 brings it back into AlertMsg. The mailbox
    // itself gets the sound in saveNotification.
    sound.Assign(AlertMsg);
    MailboxTagList list(tags);
    if (EditPlayOrSayPreset(sound, &list, ReadString(29), this, WaveOutId, Speech) == 1)
        AlertMsg.Assign(sound);
}

void TMailBoxPropertiesForm::SendMailSetupClick() {
    const SetupEditors& editors = setupEditors();
    // The editors are hooks that may be unset; the button then does nothing.
    if (!editors.EditMail) return;
    CSendMailObj settings;
    settings.FromText(MailObj);
    const CPostGreetingOption* option = SelectedOption();
    // For the option with Id 3 the mail should mention the digits. "Call from <name>." becomes
    // "Call from <name>. Caller entered <digits>.", and the search keeps the sentence from being
    // added again the next time the setup is opened. The addition is kept only if the editor is
    // accepted.
    if (option && option->Id == 3 && settings.Body.find("<digits>") == std::string::npos)
        settings.Body += " Caller entered <digits>.";
    if (!editors.EditMail(this, settings, Profile.empty() ? "Default" : Profile)) return;
    MailObj = settings.ToText();
    // Runs only after the settings are accepted, so cancelling leaves both the text and the check
    // mark as they were.
    SendMailNotifyGroup->setChecked(true);
}

void TMailBoxPropertiesForm::NetNotifySetupClick() {
    const SetupEditors& editors = setupEditors();
    if (!editors.EditLanTargets || !MailBox) return;
    // The target file is named after the GUID, which comes from the mailboxes file.
    if (!IsPlainFileNamePart(MailBox->GUID)) {
        ShowMsgBox("This mailbox's identifier cannot name a file, so no network notification "
                   "can be set up for it.",
                   0, "OK", MsgBoxDefault::Ok, "");
        return;
    }
    LanTargetsEdit edit;
    edit.Mode = 2;
    // The parts are joined without a separator, so AppFolder has to end with one. A GUID of
    // "{12AB}" gives "{12AB}-notify.xml" in that folder.
    edit.TargetFile = QString::fromStdString(CTFile().AppFolder() + MailBox->GUID + "-notify.xml");
    edit.CallerName = "Some Caller";
    edit.CallerNumber = "409-555-1212";
    // Taken from the edit field and not from MailBox, so a name typed but not yet saved is already
    // used.
    edit.MailboxName = MailBoxNameEdit->text();
    edit.Outcome = "no message was taken";
    edit.WorkFile = lanFiles_.WorkFileFor(edit.TargetFile);
    if (!editors.EditLanTargets(this, edit)) return;
    // The mailbox is to remember the target file, not the work file that is passed to the editor
    // beside it.
    LANNotifyFile = edit.TargetFile.toStdString();
    NetNotifyGroup->setChecked(true);
}

void TMailBoxPropertiesForm::YacSetupClick() {
    const SetupEditors& editors = setupEditors();
    if (!editors.EditYac) return;
    CYacSetup setup;
    setup.FromText(NotifyYac);
    // The setup is unpacked from its text form, edited as a local object and packed again only on
    // acceptance, so cancelling leaves NotifyYac untouched.
    if (editors.EditYac(this, setup, kYacMessage)) NotifyYac = setup.ToText();
}
