/*
 * Reads a list of voice messages, or e-mail found by a search, to a caller, and steps through it
 * by timers, phone keys and the ends of what the line player says. Start fills items_ and the
 * matching rows, then Say or PlayWaveFile stores a step and an Ending before handing work to the
 * line player. When the player is done, endingDone turns that pair into the next timer, whose
 * handler announces, reads or offers the menu, and so on round. index_ is the shared cursor into
 * the list. ToneReceived breaks into this loop at any point, stops everything and restarts it with
 * a timer. Setup must come before Start, and Finish ends the loop for good.
 */
#include "mailbox/remotemessageform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/cttime.h"
#include "foundation/core/datetime.h"
#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/core/rxcall.h"
#include "mailbox/callrecords.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/remote.h"
#include "mailbox/seams.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "platform/text.h"
#include "telephony/ctapi.h"
#include "telephony/plainspokentext.h"
#include "telephony/playaudio.h"

#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr const char* kSettingsBase = "SOFTWARE\\Pellix\\Dovrin\\Settings\\";
// Field codes handed to SearchMessages; LoadEmail also picks its summary line by them.
constexpr long kSearchUnread = 1, kSearchSubject = 8, kSearchDaysAgo = 32;

// The error_code overload makes a path that can't be examined count as missing instead of
// throwing.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(platform::diskPath(path), ec);
}

// A match anywhere in the text counts, in upper or lower case. Start uses this to avoid doubling
// an announcement that is a file name rather than words to speak.
bool namesFile(const std::string& text) {
    const std::string lower = platform::text::asciiLower(text);
    return lower.find("txt") != std::string::npos || lower.find("wav") != std::string::npos;
}

// Turns each CR LF pair into one blank, so "one\r\ntwo" becomes "one two" and the words don't run
// together. A lone CR or LF is kept.
std::string crlfToBlanks(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            // Steps over the LF as well, since the pair gives a single blank.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

TRemoteMessageForm::TRemoteMessageForm() {
    strings_.SetSection("TRemoteMessageForm");
    MessageHeaderStartTimer.setOnTimer([this] { onHeaderTimer(); });
    StartMessagePlayTimer.setOnTimer([this] { onPlayTimer(); });
    // PlayMenu doesn't stop its own timer, so it is done here; the header, play and close handlers
    // stop theirs themselves.
    PlayMenuTimer.setOnTimer([this] {
        PlayMenuTimer.stop();
        PlayMenu();
    });
    CloseTimer.setOnTimer([this] { onCloseTimer(); });
    ProgressTimer.setOnTimer([this] { onProgressTimer(); });
    LineWatchTimer.setOnTimer([this] { onLineWatch(); });

    auto* w = new QWidget;
    w->setObjectName("RemoteMessageForm");
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    Label1 = new QLabel("Caller is checking messages below are the messages they will hear.", w);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    ProgressBar1 = new QProgressBar(w);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ListView1 = new QTreeWidget(w);
    ListView1->setObjectName("ListView1");
    ListView1->setColumnCount(3);
    ListView1->setHeaderLabels({"Name", "Number", "When"});
    ListView1->setHeaderHidden(true);
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setColumnWidth(0, 100);
    ListView1->setColumnWidth(1, 100);
    ListView1->setColumnWidth(2, 150);
    layout->addWidget(Label1);
    layout->addWidget(ProgressBar1);
    layout->addWidget(ListView1);
    widget_ = w;
}

TRemoteMessageForm::~TRemoteMessageForm() {
    // Goes first: ToneReceived, EmailMenu and LoadEmail hold weak pointers to this and return
    // without touching members once it has expired.
    alive_.reset();
    ResetAllTimers();
    ProgressTimer.stop();
    LineWatchTimer.stop();
    // After Finish the players have already been stopped and given back, so they are left alone
    // here.
    if (!finished_) stopPlayers();
    mailox_.reset();
    // The messenger's panel may hold the widget; it goes once the event loop is back.
    if (widget_) widget_->deleteLater();
}

// Remembers who owned the players' user pointers. This has to happen before anything is played,
// because attachLine overwrites the line player's pointer and Finish puts both back.
void TRemoteMessageForm::Setup(const RemoteMessagesSetup& setup) {
    setup_ = setup;
    if (setup_.LineAudio) lineUser_ = setup_.LineAudio->m_pUser;
    if (setup_.PcAudio) pcUser_ = setup_.PcAudio->m_pUser;
}

QWidget* TRemoteMessageForm::Widget() {
    return widget_.data();
}

// --- Helpers -------------------------------------------------------------------------------------

void TRemoteMessageForm::Status(const std::string& text) {
    CLog* log = CLog::ProcessLog();
    if (log && log->Enabled()) WriteDebugLine("RMSG: " + text);
    // The owner hears of the status even when the log is off.
    if (setup_.Callback) setup_.Callback(kRemoteMessagesStatus, text, setup_.Owner);
}

// A repeated action is reported again as status but enters the summary once: paging through three
// days of mail leaves a single "Got today's E-mail".
void TRemoteMessageForm::AddAction(const std::string& text) {
    if (text.empty()) return;
    if (std::find(summary_.begin(), summary_.end(), text) == summary_.end()) summary_.push_back(text);
    Status(text);
}

std::string TRemoteMessageForm::SummaryText() const {
    std::string out;
    for (const std::string& s : summary_) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

std::string TRemoteMessageForm::mailboxText(int n) const {
    return setup_.Mailbox ? setup_.Mailbox->MessageString(n) : std::string();
}

std::string TRemoteMessageForm::formText(int n) {
    return strings_.ReadNumbered(n);
}

std::string TRemoteMessageForm::systemSound(const std::string& name) const {
    return platform::findDataFile("System Sounds/" + name);
}

std::string TRemoteMessageForm::mailDateText(double dateTime) const {
    CTTime t;
    return t.DateWords(TDateTime(dateTime)) + ", " + t.Time12Text(TDateTime(dateTime));
}

bool TRemoteMessageForm::searchOption() const {
    return setup_.Option && setup_.Option->Type == SearchEMail;
}

// Looks the record up by handle each time, so no record pointer is held between timer events.
// Gives null without a list, for handle 0 (as e-mail items have) or when the node isn't found;
// callers must check.
RXCALL* TRemoteMessageForm::recordOf(const Item& item) const {
    CCallRecordList* list = ProcessCallRecords();
    if (!list || item.handle == 0) return nullptr;
    CallRecordNode* node = list->FindByHandle(item.handle);
    return node ? &node->Record : nullptr;
}

// Follows currentHandle_, not index_. The two part after a deletion or past the end, where the
// handle is 0 until a timer handler picks the next item.
RXCALL* TRemoteMessageForm::current() const {
    if (currentHandle_ == 0) return nullptr;
    Item item;
    item.handle = currentHandle_;
    return recordOf(item);
}

// Adds to items_ and to ListView1 together; an item and its row must keep the same index, since
// index_ is used for both.
void TRemoteMessageForm::addVoiceItem(RXCALL& record) {
    CCallRecordList* list = ProcessCallRecords();
    Item item;
    item.handle = list ? list->HandleOf(&record) : 0;
    items_.push_back(item);
    std::string name;
    const std::string rawName = RXCALL::FieldText(record.RawName);
    const std::string number = RXCALL::FieldText(record.Number);
    // A contact's display name wins over the name stored in the record, which is used when there
    // is no contact or its name is empty.
    if (setup_.Contacts) {
        if (auto entry = setup_.Contacts->CallerEntry(rawName, number)) name = entry->DisplayName;
    }
    if (name.empty()) name = RXCALL::FieldText(record.Name);
    auto* row = new QTreeWidgetItem(ListView1);
    row->setText(0, QString::fromStdString(name));
    row->setText(1, QString::fromStdString(number));
    row->setText(2, QString::fromStdString(RXCALL::FieldText(record.When)));
}

// index is the place in the reader's search result, which may differ from the row: with the
// newest-only choice, result 7 can sit in row 0.
void TRemoteMessageForm::addMailItem(long index, const MAPIMessage& message) {
    Item item;
    item.mailIndex = index;
    items_.push_back(item);
    auto* row = new QTreeWidgetItem(ListView1);
    row->setText(0, QString::fromStdString(message.Subject));
    row->setText(1, QString::fromStdString(message.From));
    row->setText(2, QString::fromStdString(mailDateText(message.DateTime)));
}

// Removes the item and its row together and leaves index_ alone, so the next message slides under
// the cursor. Removing index 1 of three leaves the former third message at index 1. An index out
// of range is ignored.
void TRemoteMessageForm::removeItem(int index) {
    if (index < 0 || index >= int(items_.size())) return;
    items_.erase(items_.begin() + index);
    // takeTopLevelItem passes ownership of the row to the caller, so it has to be deleted here.
    delete ListView1->takeTopLevelItem(index);
}

void TRemoteMessageForm::selectItem(int index) {
    if (QTreeWidgetItem* row = ListView1->topLevelItem(index)) {
        ListView1->setCurrentItem(row);
        ListView1->scrollToItem(row);
    }
}

// Stops the four timers that move the flow on. ProgressTimer and LineWatchTimer keep running; code
// that ends the reading stops them separately.
void TRemoteMessageForm::ResetAllTimers() {
    MessageHeaderStartTimer.stop();
    StartMessagePlayTimer.stop();
    PlayMenuTimer.stop();
    CloseTimer.stop();
}

// Starts a fresh time limit and gives back the full allowance of extensions, so onCloseTimer must
// not use it to extend a wait.
void TRemoteMessageForm::setClose(std::int64_t ms) {
    closeExtensions_ = 0;
    CloseTimer.start(ms);
}

// Holding back disconnects and watching for them go together: with one and not the other, a
// hang-up during playback would go unnoticed.
void TRemoteMessageForm::suppress(bool on) {
    if (on)
        LineWatchTimer.start(1000);
    else
        LineWatchTimer.stop();
    if (CTAPI* line = setup_.Line ? setup_.Line() : nullptr) line->IgnoreDisconnects(on);
}

void TRemoteMessageForm::onLineWatch() {
    if (finished_) return;
    CTAPI* line = setup_.Line ? setup_.Line() : nullptr;
    // A line that is no longer there falls through and ends the reading, just as a held-back
    // disconnect does.
    if (line && !line->DisconnectHeldBack()) return;
    // The caller hung up while something played: the reading ends and the disconnect that
    // was held back goes to the messenger now.
    Status("The caller hung up");
    Finish(true);
}

// Callbacks are cleared before Stop so that stopping can't be taken for a normal end and start the
// next step. Clearing ending_ makes a later endingDone do nothing.
void TRemoteMessageForm::stopPlayers() {
    for (CPlayAudio* p : {setup_.LineAudio, setup_.PcAudio}) {
        if (!p) continue;
        p->m_Callbacks.done = nullptr;
        p->Stop();
    }
    ending_ = Ending::None;
}

// onLineDone is static and finds the form through its user pointer, so m_pUser and the callback
// are set together. LineAudio must not be null here.
void TRemoteMessageForm::attachLine(Ending ending) {
    ending_ = ending;
    setup_.LineAudio->m_pUser = this;
    setup_.LineAudio->m_Callbacks.done = &TRemoteMessageForm::onLineDone;
}

void TRemoteMessageForm::onLineDone(void* user, int reason) {
    (void)reason;
    auto* self = static_cast<TRemoteMessageForm*>(user);
    if (!self || self->finished_) return;
    // Each attachment serves for one end; the next Say or PlayWaveFile attaches again.
    self->setup_.LineAudio->m_Callbacks.done = nullptr;
    self->endingDone();
}

// Chooses what follows the sound that just ended. Also called directly by Say when speech is off
// or can't start, so the flow still moves on.
void TRemoteMessageForm::endingDone() {
    const Ending ending = ending_;
    // Cleared before acting, because the steps below may start something new that sets its own
    // ending.
    ending_ = Ending::None;
    try {
        switch (ending) {
        case Ending::Plain:
            suppress(false);
            Status("Done speaking");
            headerPending_ = false;
            stepAfterSay(step_);
            break;
        case Ending::Header: {
            suppress(false);
            // Bounds the gap until the next step sets a limit of its own.
            setClose(120000);
            Status("Done playing message header");
            // E-mail and voice messages go on to the body; a fax moves the cursor on and has the
            // next item announced.
            if (emailMode()) {
                StartMessagePlayTimer.start(1000);
            } else if (RXCALL* r = current(); r && r->Kind == kRxFax) {
                // Faxes are announced, not played.
                ++index_;
                MessageHeaderStartTimer.start(2000);
            } else {
                StartMessagePlayTimer.start(1500);
            }
            break;
        }
        case Ending::WaveDone:
            suppress(false);
            ProgressTimer.stop();
            // The limit set for this wave no longer applies; stepAfterWave sets a new one or
            // starts a timer.
            CloseTimer.stop();
            stepAfterWave(step_);
            break;
        case Ending::None:
            break;
        }
    } catch (...) {
        Status("\t!E RemoteMsg");
    }
}

// Steps for speech: 1 announces the item at index_, 2 offers the menu, 3 closes after two seconds,
// and the rest leave the caller 15 seconds to press a key.
void TRemoteMessageForm::stepAfterSay(int step) {
    switch (step) {
    case 1: MessageHeaderStartTimer.start(2500); break;
    case 2: PlayMenuTimer.start(2500); break;
    case 3: setClose(2000); break;
    default: setClose(15000); break;
    }
}

// Steps for waves are numbered differently from those for speech: 3 goes on to the message itself
// and 4 closes, while 3 closes after speech. A step passed to Say can't simply be passed to
// PlayWaveFile.
void TRemoteMessageForm::stepAfterWave(int step) {
    switch (step) {
    case 1: MessageHeaderStartTimer.start(1000); break;
    case 3: StartMessagePlayTimer.start(1000); break;
    case 4: setClose(2000); break;
    case 5: setClose(15000); break;
    default:
        PlayMenuTimer.start(1000);
        Status("Done playing message");
        break;
    }
}

// --- Saying and playing --------------------------------------------------------------------------

void TRemoteMessageForm::Say(const std::string& text, int step, Ending ending) {
    if (finished_) return;
    CloseTimer.stop();
    step_ = step;
    if (ending != Ending::None) suppress(true);
    // With speech turned off nothing is said, but the step is carried out at once as if it had
    // been.
    if (!useSpeech_) {
        ending_ = ending;
        endingDone();
        return;
    }
    // The PC player repeats the text for someone listening in. Its callback is cleared, so the end
    // on the line alone drives the flow.
    if (setup_.Monitor && setup_.PcAudio) {
        setup_.PcAudio->m_Callbacks.done = nullptr;
        setup_.PcAudio->Stop();
        setup_.PcAudio->PlaySay(text);
    }
    CPlayAudio* line = setup_.LineAudio;
    line->m_Callbacks.done = nullptr;
    line->Stop();
    // Attached before PlaySay, so an end that comes very early still finds its ending and callback
    // in place.
    attachLine(ending);
    // When speech can't start, the step runs anyway. The one-minute limit is set first so that a
    // step with its own limit, such as the two seconds of step 3, replaces it.
    if (!line->PlaySay(text)) {
        line->m_Callbacks.done = nullptr;
        setClose(60000);
        endingDone();
    }
    if (finished_) return;
    // If the ending has already been handled and left a limit running, that one stays. Otherwise
    // the speech gets three minutes.
    if (!CloseTimer.running() || ending_ != Ending::None) setClose(180000);
}

// Starts at the fraction held in position_. Returns true once the file is playing; on failure the
// caller hears mailbox text 116 and then gets the menu through step 2.
bool TRemoteMessageForm::PlayWaveFile(const std::string& file, int step) {
    if (finished_) return false;
    try {
        CloseTimer.stop();
        step_ = step;
        suppress(true);
        CPlayAudio* line = setup_.LineAudio;
        line->m_Callbacks.done = nullptr;
        line->Stop();
        if (setup_.Monitor && setup_.PcAudio) {
            setup_.PcAudio->m_Callbacks.done = nullptr;
            setup_.PcAudio->Stop();
            setup_.PcAudio->PlayWaveFrom(file, position_);
        }
        attachLine(Ending::WaveDone);
        // index_ counts from 0 and the text shows it from 1.
        Status(platform::safeFormat(formText(22), index_ + 1));
        const std::int32_t length = line->PlayWaveFrom(file, position_);
        if (length > 0) {
            // The limit grows with the file: a length of 30 gives 60000 ms. A normal end stops it
            // in endingDone.
            setClose(std::int64_t(length) * 2000);
            return true;
        }
        line->m_Callbacks.done = nullptr;
        // Drops the wave's ending before Say sets up its own.
        ending_ = Ending::None;
        Say(mailboxText(116), 2);
        return false;
    } catch (...) {
        // Leaves a limit running after an exception, so the call still comes to an end.
        setClose(60000);
        Status("\t!E PlayWaveFile");
        return false;
    }
}

void TRemoteMessageForm::SayFrom(const std::string& text, double position) {
    std::string said = text;
    if (position > 0) {
        // position is a fraction of the text: 0.5 of 200 characters gives 100, and the loop then
        // moves to the next blank so that reading doesn't begin inside a word. The cast keeps
        // bytes above 127 from looking like blanks.
        std::size_t at = std::size_t(position * double(text.size()));
        while (at < text.size() && static_cast<unsigned char>(text[at]) > ' ') ++at;
        said = at < text.size() ? text.substr(at) : std::string();
        // Only blanks are left, so the caller hears mailbox text 115 instead of silence.
        if (CTString::Trim(said).empty()) said = mailboxText(115);
    }
    Say(said, 2);
}

// --- Start and the timers ------------------------------------------------------------------------

void TRemoteMessageForm::Start() {
    try {
        // Keys are ignored until this is set.
        started_ = true;
        CRegistry reg;
        reg.SetBasePath(kSettingsBase);
        reg.SetSubKey(setup_.Profile);
        useSpeech_ = reg.ReadInt("UseSpeech", "1") != 0;
        currentHandle_ = 0;
        index_ = 0;
        pastEnd_ = 0;
        daysBack_ = 0;
        position_ = 0;

        if (setup_.Option) {
            // The number 0 means the opening call with no key pressed, unlike the character '0'.
            EmailMenu(0);
            return;
        }

        if (CCallRecordList* list = ProcessCallRecords()) {
            int number = 0;
            // Messages come in the order of the sources, and within a source in the order of the
            // record list.
            for (const std::string& source : setup_.Sources) {
                for (CallRecordNode& node : *list) {
                    RXCALL& r = node.Record;
                    if (!CTString::EqualsNoCase(RXCALL::FieldText(r.MailBoxGUID), source)) continue;
                    // Takes unheard messages whose file is still on disk. Skipped records use up
                    // no number, so PlaybackNumber runs 1, 2, 3 without gaps across the sources.
                    if (r.Heard != 0 || !fileExists(RXCALL::FieldText(r.MessageFile))) continue;
                    r.PlaybackNumber = ++number;
                    addVoiceItem(r);
                }
            }
        }
        index_ = 0;
        AddAction("checked voice mail");

        if (useSpeech_) {
            RXCALL* first = items_.empty() ? nullptr : recordOf(items_.front());
            currentHandle_ = items_.empty() ? 0 : items_.front().handle;
            // Set before the announcement is built, because AnnouncementText receives this record.
            if (first) first->PlaybackCount = int(items_.size());
            headerPending_ = true;
            if (setup_.AutoPlay) {
                // With AutoPlay the count leads straight to the first header (step 1); otherwise
                // step 4 waits for a key.
                Say(setup_.Mailbox->MessageCountText(int(items_.size())), 1);
            } else {
                std::string text = setup_.Mailbox->AnnouncementText(
                    first, first ? RXCALL::FieldText(first->Name) : std::string(), mailboxText(101));
                // The pause tag is SAPI 5 markup, so the announcement is doubled with a one-second
                // gap from version 5 on, and not at all when it names a file.
                if (!namesFile(text) && setup_.LineAudio->m_nSapiVersion >= 5)
                    text = text + "<SILENCE MSEC='1000'/>" + text;
                Say(text, 4);
            }
        } else {
            // Without speech, step 3 goes to onPlayTimer, which picks the first item itself
            // because currentHandle_ is still 0.
            PlayWaveFile(systemSound("Notify.wav"), 3);
        }
    } catch (...) {
        Status("\t!E RemoteMsg");
    }
}

// Announces whatever index_ points at. Key handlers may move index_ beyond the list, and the range
// test here sorts that out.
void TRemoteMessageForm::onHeaderTimer() {
    MessageHeaderStartTimer.stop();
    ProgressTimer.stop();
    ProgressBar1->setValue(0);
    try {
        if (index_ >= 0 && index_ < int(items_.size())) {
            currentHandle_ = items_[std::size_t(index_)].handle;
            selectItem(index_);
            // Reaching a real message starts the count of runs past the end afresh.
            pastEnd_ = 0;
            PlayHeader();
        } else {
            pastTheEnd();
        }
    } catch (...) {
        Status("\t!E RemoteMsg");
    }
}

// Counts how often the end is reached in a row. The first two times a caller with messages gets
// the menu again and one without is sent off; the third time the call closes either way. Pressing
// the next key over and over at the end therefore gives 1, 2 and then goodbye.
void TRemoteMessageForm::pastTheEnd() {
    currentHandle_ = 0;
    ++pastEnd_;
    const bool hasItems = !items_.empty();
    if (pastEnd_ >= 3) {
        if (useSpeech_)
            Say(mailboxText(119), 3);
        else
            PlayWaveFile(systemSound("Bye Bye.wav"), 4);
        return;
    }
    // Closing is step 3 for speech but step 4 for waves, hence the differing numbers.
    if (useSpeech_)
        Say(mailboxText(hasItems ? 117 : 118), hasItems ? 2 : 3);
    else
        PlayWaveFile(systemSound("No More Messages.wav"), hasItems ? 2 : 4);
}

// Announces the item at index_; Ending::Header then makes endingDone go on to the message or, for
// a fax, to the next item.
void TRemoteMessageForm::PlayHeader() {
    if (!useSpeech_) {
        // index_ 0 plays msg1.wav; index_ 9 and everything above it share msg10.wav.
        PlayWaveFile(systemSound("msg" + std::to_string(std::min(index_, 9) + 1) + ".wav"), 3);
        return;
    }
    std::string header;
    if (emailMode()) {
        MAPIMessage m;
        if (index_ < int(items_.size())) mailox_->GetMessage(items_[std::size_t(index_)].mailIndex, m);
        CTTime t;
        const TDateTime when(m.DateTime);
        const std::string date = t.DateWords(when), time = t.Time12Text(when);
        if (searchOption()) {
            header = "Message dated: " + date + ", " + time;
        } else {
            header = platform::safeFormat("Message %d, From: ", index_ + 1) + PlainSpokenText(m.From);
            // The pause tags need SAPI 5, so older voices get commas instead.
            if (setup_.LineAudio->m_nSapiVersion < 5)
                header += ", " + date + ", " + time + " Subject: " + PlainSpokenText(m.Subject);
            else
                header += "<SILENCE MSEC='500'/>" + date + ", " + time +
                          "<SILENCE MSEC='500'/> Subject: " + PlainSpokenText(m.Subject);
        }
    } else {
        RXCALL* r = current();
        std::string caption;
        // The row is preferred because addVoiceItem may have put a contact's name there.
        if (QTreeWidgetItem* row = ListView1->topLevelItem(index_))
            caption = row->text(0).toStdString();
        else if (r)
            caption = RXCALL::FieldText(r->Name);
        // Refreshed for each header, since deletions shorten the list.
        if (r) r->PlaybackCount = int(items_.size());
        header = setup_.Mailbox->AnnouncementText(r, caption, mailboxText(100));
    }
    Status("Playing message header");
    // The step is passed through unchanged because a header's ending doesn't look at it.
    Say(header, step_, Ending::Header);
}

void TRemoteMessageForm::onPlayTimer() {
    StartMessagePlayTimer.stop();
    // From here on a rewind applies to the message, not to its announcement.
    headerPending_ = false;
    try {
        if (emailMode()) {
            MAPIMessage m;
            if (index_ >= 0 && index_ < int(items_.size()))
                mailox_->GetMessage(items_[std::size_t(index_)].mailIndex, m);
            std::string text;
            const std::string cuts = searchOption() ? setup_.Option->GetValue(2) : std::string();
            // Cuts the body to the part between two marks. With FROM "Start" and TO "End", "a
            // Start b End c" becomes "Start b ": the first mark is kept and the second dropped. TO
            // is sought after the FROM cut, and a mark that isn't found cuts nothing.
            if (!cuts.empty()) {
                text = m.Body;
                const std::string from = CTString::QuotedValue("FROM=", cuts);
                const std::string to = CTString::QuotedValue("TO=", cuts);
                if (!from.empty()) {
                    if (auto at = text.find(from); at != std::string::npos) text = text.substr(at);
                }
                if (!to.empty()) {
                    if (auto at = text.find(to); at != std::string::npos) text = text.substr(0, at);
                }
            } else {
                text = m.Body.empty() ? "This messages body is empty or contains HTML." : m.Body;
            }
            SayFrom(PlainSpokenText(crlfToBlanks(text)), position_);
            return;
        }
        // The handle is 0 when no header came first, as without speech at the start, so the item
        // at the cursor is taken.
        if (!current() && index_ >= 0 && index_ < int(items_.size()))
            currentHandle_ = items_[std::size_t(index_)].handle;
        RXCALL* r = current();
        if (!r) {
            // Nothing to play (no messages at all without speech): as past the end.
            index_ = int(items_.size());
            pastTheEnd();
            return;
        }
        if (r->Kind == kRxFax) {
            // Faxes are announced, not played.
            ++index_;
            currentHandle_ = 0;
            MessageHeaderStartTimer.start(2000);
            return;
        }
        ProgressTimer.start(1000);
        ProgressBar1->setValue(0);
        // Step 0 falls to the default in stepAfterWave: the menu follows the message.
        PlayWaveFile(platform::diskPath(RXCALL::FieldText(r->MessageFile)), 0);
    } catch (...) {
        Status("\t!E RemoteMsg");
    }
}

void TRemoteMessageForm::onProgressTimer() {
    if (!setup_.LineAudio) return;
    // A fraction of 0.456 shows as 45; the clamp keeps values outside 0 to 1 within the bar's
    // range.
    const double p = std::clamp(std::trunc(setup_.LineAudio->PlayProgress() * 100), 0.0, 100.0);
    ProgressBar1->setValue(int(p));
}

void TRemoteMessageForm::PlayMenu() {
    // The next message is to start at its beginning, not where a forward or rewind left off.
    position_ = 0;
    if (!useSpeech_) {
        PlayWaveFile(systemSound("menu.wav"), 5);
        return;
    }
    const int count = int(items_.size());
    const std::string menu =
        setup_.Mailbox->MessageMenuText(emailMode(), searchOption(), index_, count);
    // The menu is said twice, with a pause between where the voice is SAPI 5 or later.
    const std::string text = setup_.LineAudio->m_nSapiVersion < 5
                                 ? menu + menu
                                 : menu + "<SILENCE MSEC='1500'/>" + menu;
    Status("Playing menu");
    // With messages left the caller has 15 seconds to choose; with none the call closes.
    Say(text, count > 0 ? 4 : 3);
}

void TRemoteMessageForm::onCloseTimer() {
    CloseTimer.stop();
    CPlayAudio* line = setup_.LineAudio;
    if (line && (line->IsSpeaking() || line->IsPlaying()) &&
        closeExtensions_ < kMaxCloseExtensions) {
        // Still saying something: another minute, but a hung player does not keep the line.
        ++closeExtensions_;
        // Started directly, because setClose would zero the count and the extensions would never
        // run out. Twenty of them add at most 20 minutes.
        CloseTimer.start(60000);
        return;
    }
    Finish(true);
}

// Later calls do nothing. finished_ is set first so that timers, keys and player callbacks
// arriving during the shutdown return at once.
void TRemoteMessageForm::Finish(bool report) {
    if (finished_) return;
    finished_ = true;
    ResetAllTimers();
    ProgressTimer.stop();
    stopPlayers();
    suppress(false);
    LineWatchTimer.stop();
    // Gives the players back to the owner saved in Setup.
    if (setup_.LineAudio) setup_.LineAudio->m_pUser = lineUser_;
    if (setup_.PcAudio) setup_.PcAudio->m_pUser = pcUser_;
    if (widget_) widget_->hide();
    // Comes last, when the line and the players are already released for whatever the owner does
    // next.
    if (report && setup_.Callback) setup_.Callback(kRemoteMessagesDone, "", setup_.Owner);
}

// --- Keys ----------------------------------------------------------------------------------------

void TRemoteMessageForm::ToneReceived(char tone) {
    if (finished_ || !started_) return;
    try {
        ResetAllTimers();
        const bool email = emailMode();
        // Must be read before stopPlayers ends the playback. Spoken e-mail uses the position it
        // was last started from, voice messages the player's progress.
        double noted = email ? position_ : setup_.LineAudio->PlayProgress();
        const bool wasSpeaking = !email && setup_.LineAudio->IsSpeaking();
        stopPlayers();
        suppress(false);
        position_ = 0;
        const std::int64_t now = platform::clock().ticks();
        if (email) {
            // EmailMenu can wait on the player, and the form may be destroyed meanwhile, so the
            // pointer is checked before members are touched.
            const std::weak_ptr<bool> alive = alive_;
            const bool taken = EmailMenu(tone);
            if (alive.expired()) return;
            // A key used by the e-mail menu goes no further; others are tried as mailbox keys
            // below.
            if (taken) {
                lastKey_ = now;
                return;
            }
        }
        // Compares the first character of the setting; an empty setting matches no key.
        auto is = [tone](const std::string& key) { return !key.empty() && key[0] == tone; };
        CMailBoxNode& mb = *setup_.Mailbox;
        if (is(mb.MsgForward)) {
            // Skips a fifth ahead but stops short of the end: 0.35 becomes 0.55, and 0.8 becomes
            // 0.9.
            position_ = std::min(noted + 0.2, 0.9);
            StartMessagePlayTimer.start(1000);
        } else if (is(mb.MsgRewind)) {
            if (headerPending_) {
                headerPending_ = false;
                MessageHeaderStartTimer.start(1000);
            } else if (wasSpeaking) {
                StartMessagePlayTimer.start(1000);
            } else {
                // Goes a fifth back: 0.5 becomes 0.3, while 0.25 would land at 0.05 and so starts
                // from 0. A message already at its end also starts over.
                position_ = noted >= 1 || noted - 0.2 < 0.1 ? 0 : noted - 0.2;
                // A rewind within 499 ticks of the previous key, whichever key that was, goes back
                // to the header instead.
                if (now - lastKey_ > 499) {
                    StartMessagePlayTimer.start(1000);
                } else {
                    position_ = 0;
                    MessageHeaderStartTimer.start(1000);
                }
            }
        } else if (is(mb.MsgNext)) {
            position_ = 0;
            // No upper bound is needed, as onHeaderTimer hands an index beyond the list to
            // pastTheEnd.
            ++index_;
            MessageHeaderStartTimer.start(1000);
        } else if (is(mb.MsgPrevious)) {
            position_ = 0;
            if (index_ != 0) {
                --index_;
                MessageHeaderStartTimer.start(1000);
            }
        } else if (is(mb.MsgDelete) || is(mb.MsgClear)) {
            const bool del = is(mb.MsgDelete);
            RXCALL* r = email ? nullptr : current();
            if (r) {
                if (index_ >= 0 && index_ < int(items_.size())) {
                    // Either value is nonzero, so Start won't list the message again.
                    r->Heard = del ? 3 : 1;
                    // index_ stays put, so step 1 below announces the message that moved into this
                    // place.
                    removeItem(index_);
                    currentHandle_ = 0;
                    if (useSpeech_)
                        Say(mailboxText(del ? 113 : 114), 1);
                    else
                        PlayWaveFile(systemSound("Message Cleared.wav"), 1);
                } else {
                    ++index_;
                    MessageHeaderStartTimer.start(1000);
                }
            } else {
                Say("Not a valid option.", 1);
                MessageHeaderStartTimer.start(1000);
            }
        }
        lastKey_ = now;
    } catch (...) {
        Status("\t!E ToneReceived");
    }
}

// --- E-mail --------------------------------------------------------------------------------------

bool TRemoteMessageForm::EmailMenu(char digit) {
    // Returns true when the key has been dealt with and false when the caller should try it as a
    // mailbox key.
    CRemote* option = setup_.Option;
    if (!option) return false;
    const std::weak_ptr<bool> alive = alive_;
    if (option->Type == SearchEMail) {
        folder_ = option->GetValue(0);
        if (!LoadEmail(kSearchSubject, option->GetValue(1))) return false;
        if (alive.expired() || finished_) return true;
        if (!items_.empty()) {
            index_ = 0;
            pastEnd_ = 0;
            MessageHeaderStartTimer.start(1000);
        } else {
            Say(formText(1), 3);
        }
        return true;
    }
    if (option->Type != ReadUnreadEMail && option->Type != ReadTodaysEMail) return false;
    // Besides the opening call, '*' goes a day further back and '0' a day nearer.
    if (digit != 0 && digit != '*' && digit != '0') return false;
    const long field = option->Type == ReadUnreadEMail ? kSearchUnread : kSearchDaysAgo;
    folder_ = option->GetValue(0);
    if (digit == '0') {
        // Today is the nearest day: at 0 the count is held there, the caller is told and step 5
        // waits for another key.
        if (--daysBack_ < 0) {
            daysBack_ = 0;
            Say(formText(2), 5);
            return true;
        }
    } else if (digit == '*') {
        ++daysBack_;
    }
    std::string text;
    // The opening call for unread mail searches with empty text; after a key the number of days is
    // passed for both kinds.
    if (digit != 0 || option->Type == ReadTodaysEMail) text = std::to_string(daysBack_);
    if (!LoadEmail(field, text)) return false;
    // The wait in LoadEmail may have ended the reading or destroyed the form; true stops the
    // caller from going on with the key.
    if (alive.expired() || finished_) return true;
    const int found = int(items_.size());
    std::string sentence = platform::safeFormat(formText(6), found,
                                                field == kSearchUnread ? formText(5) : std::string(),
                                                found == 1 ? formText(3) : formText(4));
    if (field == kSearchDaysAgo && found > 0) {
        MAPIMessage first;
        mailox_->GetMessage(items_.front().mailIndex, first);
        sentence += platform::safeFormat(formText(7), mailDateText(first.DateTime));
    }
    index_ = 0;
    pastEnd_ = 0;
    // Step 1 leads to the first header, or with nothing found to pastTheEnd, which closes the
    // call.
    Say(sentence, 1);
    return true;
}

// False means there is no mail reader or something threw. An empty result, or a form that ended
// during the wait, still gives true, so callers check alive_, finished_ and items_ afterwards.
bool TRemoteMessageForm::LoadEmail(long field, const std::string& text) {
    try {
        ListView1->clear();
        items_.clear();
        // Created once and kept for later searches; its existence is what switches emailMode on.
        if (!mailox_) mailox_ = CreateMailoxServer();
        if (!mailox_) {
            AddAction(formText(27));
            Say(formText(27), 3);
            return false;
        }
        AddAction(field == kSearchUnread   ? "Got unread E-mail"
                  : field == kSearchSubject ? "Searched E-mail"
                                            : "Got today's E-mail");
        mailox_->set_Visible(setup_.AtPC ? 1 : 0);
        if (useSpeech_) {
            const std::weak_ptr<bool> alive = alive_;
            setup_.LineAudio->PlayOrSayAndWait("Just a moment.");
            // A key, a hang-up or the end can come inside the wait.
            if (alive.expired() || finished_) return true;
        }
        long count = 0;
        // A search that fails counts as one that found nothing.
        if (!mailox_->SearchMessages(field, folder_, text, count)) count = 0;
        if (count <= 0) return true;
        // A nonzero number in value 3 keeps just the newest match; text that isn't a number reads
        // as 0 and lists them all.
        const std::string newestOnly = searchOption() ? setup_.Option->GetValue(3) : std::string();
        if (!newestOnly.empty() && std::atol(newestOnly.c_str()) != 0) {
            long best = -1;
            MAPIMessage bestMessage;
            for (long i = 0; i < count; ++i) {
                MAPIMessage m;
                if (!mailox_->GetMessage(i, m)) continue;
                // The strict comparison keeps the earlier entry when two have the same time.
                if (best < 0 || m.DateTime > bestMessage.DateTime) {
                    best = i;
                    bestMessage = m;
                }
            }
            if (best >= 0) addMailItem(best, bestMessage);
            return true;
        }
        // Lists at most 50 messages: of 120 found, 0 to 49 are added.
        for (long i = 0; i < std::min(count, 50L); ++i) {
            MAPIMessage m;
            mailox_->GetMessage(i, m);
            addMailItem(i, m);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Each call of the hook makes a new form, owned by the caller, who must run Setup before Start.
void FillRemoteMessageFormHook(MailboxHooks& hooks) {
    hooks.remoteMessageForm = [] { return std::make_unique<TRemoteMessageForm>(); };
}
