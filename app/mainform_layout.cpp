// The main window's layout per profile, the status line, the command states of the tool bar,
// the display options, the window's texts and log, and the close and shutdown in their order.

#include "app/mainform.h"
#include "app/faxoutbox.h"
#include "app/notifydispatch.h"
#include "app/dovrincom.h"

#include "app/appservices.h"
#include "app/incominglist.h"
#include "app/profile.h"
#include "app/tftpaccess.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/notes.h"
#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/faxlist.h"
#include "foundation/gui/fontx.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/listcolumns.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/trayicon.h"
#include "foundation/gui/twindow.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnotify.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/playaudio.h"
#include "telephony/playorsayque.h"
#include "telephony/tsapix.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QSplitter>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

std::int64_t now() {
    return platform::clock().unixTime();
}

// The account database is asked first and the USER variable only when it has no entry; with
// neither, the name is empty rather than null. pw_name points into storage that a later getpwuid
// call may overwrite, so returning a std::string copy matters.
std::string windowsUserName() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

// Styling the items takes the selection's look from the sheet, so it is named too: without it a
// selected row is white text on white.
const char* kGridStyle =
    "QTreeView::item { border-right: 1px solid palette(midlight); border-bottom: 1px solid "
    "palette(midlight); }"
    "QTreeView::item:selected { background: palette(highlight); color: palette(highlighted-text); }";

// Sets a guard flag for the time of a scope and puts the old value back.
class FlagScope {
public:
    // The old value is remembered instead of assuming false, so scopes on the same flag can nest.
    // MainMenu1Change sets inMenuChange_ and calls UpdateStatus, which sets it again; when the
    // inner scope ends the flag goes back to true, and only the outer scope clears it. The
    // destructor also runs when an exception leaves the scope.
    explicit FlagScope(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = old_; }

private:
    // Held by reference, so the flag must outlive the scope object.
    bool& flag_;
    bool old_;
};

} // namespace

// The value name is the tail of "PBColumn" that starts at the column's index: 0 gives "PBColumn",
// 1 gives "BColumn" and 2 gives "Column". An index below 0 or from 8 up gives the whole name, the
// same as column 0. RestoreLayout and SaveLayout must both build the name here, or saved widths
// would not be found again.
std::string TMainForm::PhoneBookColumnValue(int column) {
    static const std::string name = "PBColumn";
    return column >= 0 && column < int(name.size()) ? name.substr(std::size_t(column)) : name;
}

// =============================================================================================
// Layout

void TMainForm::RestoreLayout() {
    // One try covers every step, so a throw ends the restore at that point: earlier steps stay
    // applied, later ones are skipped, and no exception reaches the caller.
    try {
        Timer1->start(kMainTimerMs);
        MainFlatButtonsMenu->setChecked(setup_.ReadInt("FlatB", "1") != 0);
        MainShowCaptionsMenu->setChecked(setup_.ReadInt("CaptionsB", "1") != 0);
        MainStatusBarTopMenu->setChecked(setup_.ReadInt("StatusB", "1") != 0);
        // Only the top position is stored; the bottom item is derived as its opposite, so the two
        // start out exclusive.
        MainStatusBarBottomMenu->setChecked(!MainStatusBarTopMenu->isChecked());
        UseSkins1->setChecked(setup_.ReadInt("UseSkin", "0") != 0);
        ApplySkin();
        Call().State().SpeakerphoneCapable = setup_.ReadInt("IsSPKPhone", "0") != 0;

        setMinimumSize(kDesignClientWidth, kDesignClientHeight);
        // The rectangle is stored as left, top, right, bottom, while setGeometry wants a width and
        // a height. A stored 100, 50, 900, 650 becomes a window of 800 by 600 at 100, 50.
        std::int32_t rect[4] = {};
        if (setup_.ReadBinary("MainRect", rect, sizeof rect)) {
            setGeometry(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]);
            // The saved place may lie outside the screens present now, so the window is checked
            // after it has been moved.
            CTWindow().KeepOnScreen(this);
        } else {
            resize(sizeHint().expandedTo(QSize(kDesignClientWidth, kDesignClientHeight)));
            CTWindow().CenterOnScreen(this);
        }

        SETUP_RECORD& record = setup_.Record();
        // The limit is corrected in the record itself, so the next SaveProfile stores the
        // corrected number: 3 becomes 5 and 5000 becomes 2000.
        record.CallListMax = std::clamp<std::int32_t>(record.CallListMax, 5, 2000);

        // The phone book list comes through a hook, and both the hook and the view it returns may
        // be missing. At most three columns are restored, fewer if the header has fewer;
        // SaveLayout uses the same bound.
        if (const auto& list = links_.PhoneBookList) {
            if (QTreeView* view = list(*this)) {
                const int columns = std::min(3, view->header()->count());
                for (int i = 0; i < columns; ++i)
                    view->setColumnWidth(i, setup_.ReadInt(PhoneBookColumnValue(i), "100"));
            }
        }
        Outgoing().RestoreColumns(record);
        setSplit(treeSplit_, Splitter1, record.TreeWidth);

        int split = setup_.ReadInt("Split3", std::to_string(kSplitDesign));
        // The check uses the window's width, so the geometry must be set before this point. A
        // value below the minimum or wider than the window is replaced by the fallback width.
        if (split < kSplitMinimum || split > width()) split = kSplitFallback;
        setSplit(mailboxSplit_, Splitter3, split);

        // The mark is consumed here: whatever it was, it is written back as 0 below, so the notice
        // appears for one start only.
        if (setup_.ReadInt("Rebooted", "0") != 0) {
            CriticalLabel->setText(QString::fromStdString(GetString(26)));
            CriticalLabel->show();
            Call().State().CallConnected = false;
        } else {
            Call().State().CallConnected = true;
        }
        setup_.WriteString("Rebooted", "0");

        ApplyStatusBarPosition();
        UpdateControls();
        // The clock counts in seconds, so this falls due three seconds from now.
        toCallRefreshAt_ = now() + 3;
        if (toolBarFrame_) {
            toolBarFrame_->SetShowCaptions(MainShowCaptionsMenu->isChecked());
            toolBarFrame_->SetFlatButtons(MainFlatButtonsMenu->isChecked());
            toolBarFrame_->RestoreLayoutSoon();
        }
        FaxOut().UpdateRestoreButton();

        // The name has to be stored before the tool tip below is formatted from it.
        Program().WindowsUserName = windowsUserName();
        ServiceImage->setVisible(Program().StartedByService);
        ServiceImage->setToolTip(QString::fromStdString(
            platform::safeFormat(IniMiscString("29"), Program().WindowsUserName)));
    } catch (...) {
    }
}

// Records the wanted width of the first pane and applies it at once only if the splitter is
// visible and wider than that. With a width of 1000 and a first pane of 200 the sizes become 200
// and 800. Otherwise applied stays false and the wanted width is kept in first, which splitWidth
// then reports.
void TMainForm::setSplit(SplitWidth& split, QSplitter* splitter, int first) {
    split.splitter = splitter;
    split.first = first;
    split.applied = false;
    splitter->removeEventFilter(this);
    splitter->installEventFilter(this);
    if (splitter->isVisible() && splitter->width() > first) {
        splitter->setSizes({first, splitter->width() - first});
        split.applied = true;
    }
}

// Until the wanted width has been applied, the splitter's own sizes say nothing about the user's
// choice, so the remembered width is returned. A window that was never laid out therefore saves
// the width it loaded.
int TMainForm::splitWidth(const SplitWidth& split) const {
    if (!split.splitter) return split.first;
    const QList<int> sizes = split.splitter->sizes();
    return split.applied && !sizes.isEmpty() ? sizes[0] : split.first;
}

void TMainForm::SaveLayout() {
    // A minimized or maximized window does not write its rectangle, so the last normal one stays
    // stored for the next start.
    if (!isMinimized() && !isMaximized()) {
        const QRect g = geometry();
        // Right and bottom are computed as left plus width and top plus height, because
        // QRect::right() and bottom() are one less. RestoreLayout subtracts them again, so the
        // size would shrink by a pixel on each save if they were used here.
        const std::int32_t rect[4] = {g.left(), g.top(), g.left() + g.width(),
                                      g.top() + g.height()};
        setup_.WriteBinary("MainRect", rect, sizeof rect);
    }
    setup_.WriteString("Split3", std::to_string(splitWidth(mailboxSplit_)));
    setup_.WriteString("FlatB", MainFlatButtonsMenu->isChecked() ? "1" : "0");
    setup_.WriteString("CaptionsB", MainShowCaptionsMenu->isChecked() ? "1" : "0");
    setup_.WriteString("UseSkin", UseSkins1->isChecked() ? "1" : "0");
    setup_.WriteString("StatusB", MainStatusBarTopMenu->isChecked() ? "1" : "0");

    incoming_->SaveColumnWidths();

    if (const auto& list = links_.PhoneBookList) {
        if (QTreeView* view = list(*this)) {
            const int columns = std::min(3, view->header()->count());
            for (int i = 0; i < columns; ++i)
                setup_.WriteString(PhoneBookColumnValue(i), std::to_string(view->columnWidth(i)));
        }
    }

    // The outgoing columns and the tree width live in the record, not in values of their own, so
    // they must be filled in before SaveProfile writes it.
    SETUP_RECORD& record = setup_.Record();
    Outgoing().SaveColumns(record);
    record.TreeWidth = splitWidth(treeSplit_);
    setup_.SaveProfile();
}

// =============================================================================================
// Status line and command states

QString TMainForm::StatusText() const {
    return StatusLabel->text();
}

// Adds the test call suffix while a test call is marked and returns the text as shown. The repaint
// draws the label at once, so the text appears even if the caller keeps the event loop busy
// afterwards.
std::string TMainForm::SetStatus(const std::string& text) {
    std::string shown = text;
    if (Call().State().TestCall) shown += GetString(21);
    StatusLabel->setText(QString::fromStdString(shown));
    StatusLabel->repaint();
    return StatusLabel->text().toStdString();
}

void TMainForm::UpdateStatus() {
    // Nothing is touched while the line is lent to the fax or before startup has finished. The
    // last flag stops a nested call, which the menu changes below could otherwise cause.
    if (Call().State().LineHandedToFax || !startupDone_ || inUpdateStatus_) return;
    FlagScope guard(inUpdateStatus_);
    // The menu items changed below would otherwise lead MainMenu1Change back into this method.
    FlagScope quiet(inMenuChange_);
    ++statusUpdates_;
    try {
        std::string text;
        std::string hint;
        int icon = 0;
        const std::string chosen = RecordText(setup_.Record().ModemName);
        if (Call().State().Line) {
            // The icon index is 0 without a line, 1 with a line and 2 with a line and new
            // messages. It selects from windowIcons_ for both the window and the tray.
            icon = Call().State().NewMessageCount != 0 ? 2 : 1;
            ConnectMenu->setEnabled(true);
            ConnectMenu->setChecked(true);
            ConnectMenu->setText("Disconnect");
            // An open line with failures counted shows the failure text instead of the line's
            // name, for example "Failed to open X 3 time(s)", with " will try again" added only
            // while the reset timer runs.
            if (Call().State().OpenFailures != 0) {
                text = platform::safeFormat("Failed to open %s %d time(s)", chosen,
                                            Call().State().OpenFailures);
                if (Call().ResetTAPITimer()->running()) text += " will try again";
            } else {
                text = platform::safeFormat(GetString(32), Call().State().Line->m_LineName);
                if (DontAnswerMenu->isChecked()) text += GetString(71);
            }
            hint = GetString(37);
        } else {
            icon = 0;
            // Without a chosen modem there is nothing to connect to, so the command is disabled
            // and the hint changes with it.
            ConnectMenu->setEnabled(!chosen.empty());
            ConnectMenu->setChecked(false);
            ConnectMenu->setText("Connect");
            text = Call().ResetTAPITimer()->running() ? GetString(33) : GetString(34);
            hint = chosen.empty() ? GetString(39) : GetString(35);
        }
        // The window icon is set only when the index changes, since this method runs often.
        if (icon != currentIconIndex_) {
            currentIconIndex_ = icon;
            setWindowIcon(windowIcons_[std::size_t(icon)]);
        }
        SetStatus(text);
        applyHints((setup_.Record().Flags5 & SETUP_RECORD::kShowHints) != 0);
        ConnectMenu->setToolTip(QString::fromStdString(hint));
        applyGridLines();
        // Must come after ConnectMenu has been set: UpdateControls reads its check mark to draw
        // the tool bar's connect button.
        UpdateControls();
        if (trayIcon_) {
            // Built from the plain text, not from what SetStatus returned, so the test call suffix
            // appears in the label but not in the tray tip.
            std::string tip = platform::safeFormat("Dovrin %s", text);
            if (DontAnswerMenu->isChecked()) tip += GetString(36);
            trayIcon_->SetTip(tip);
            trayIcon_->SetIcon(windowIcons_[std::size_t(icon)]);
        }
    } catch (...) {
        WriteDebugLine("\t!EUpdStatLbl");
    }
}

void TMainForm::UpdateControls() {
    // Setting check marks here must not start another round through MainMenu1Change. If the caller
    // has already set the flag, it stays set after this scope.
    FlagScope quiet(inMenuChange_);
    try {
        HoldMenu->setEnabled(FlashMenu->isEnabled());
        if (toolBarFrame_) {
            const bool down = ConnectMenu->isChecked();
            toolBarFrame_->SetConnectButton(down, down ? "Connected" : "Connect    ",
                                            down ? "Click to disconnect from modem"
                                                 : "Click to connect to the modem");
        }
        if (Call().State().SpeakerphoneCapable) {
            MainUseSpeakerphoneMenu->setEnabled(true);
            // The stored Speakerphone value decides when there is one; the record's flag only
            // supplies the default. Any number other than 0 turns the mark on, so the default -1
            // counts as on.
            const bool byDefault = (setup_.Record().Flags6 & SETUP_RECORD::kSpeakerphone) != 0;
            MainUseSpeakerphoneMenu->setChecked(
                setup_.ReadInt("Speakerphone", byDefault ? "-1" : "0") != 0);
        }
        if (toolBarFrame_) toolBarFrame_->ShowSpeakerphoneBar(MainUseSpeakerphoneMenu->isChecked());
        AnswerHangupMenu->setIcon(
            formkit::themeIcon(DontAnswerMenu->isChecked() ? "call-stop" : "call-start"));
        ConnectMenu->setIcon(formkit::themeIcon(Call().State().Line ? "network-transmit-receive"
                                                                    : "network-offline"));
        if (toolBarFrame_ && !MainUseSpeakerphoneMenu->isEnabled())
            toolBarFrame_->UpdateSpeakerphoneState(0);
        ReStartasServiceMenu->setVisible(!Program().StartedByService &&
                                         setup_.ReadInt("RunAsService", "0") != 0);
        // The mark follows the log view itself, so it is corrected here when the view was closed
        // by other means than the menu. Without a process log it is off.
        CLog* log = CLog::ProcessLog();
        DebugMenu->setChecked(log && log->ViewVisible());
        incoming_->ApplyOwnerCaption();
    } catch (...) {
    }
}

void TMainForm::MainMenu1Change() {
    // The handlers below change menu items themselves; those changes do not start another round.
    if (inMenuChange_ || closing_) return;
    FlagScope guard(inMenuChange_);
    UpdateStatus();
    // Called separately because UpdateStatus may return early, for instance while the fax has the
    // line; the command states are refreshed even then.
    UpdateControls();
}

void TMainForm::applyGridLines() {
    const bool on = setup_.ReadInt("Grid Lines", "1") != 0;
    std::vector<QTreeView*> views{incoming_->ListView()};
    for (QTreeView* view : Outgoing().ListViews())
        views.push_back(view);
    views.push_back(FaxOut().SendFaxListView());
    if (const auto& list = links_.PhoneBookList)
        if (QTreeView* view = list(*this)) views.push_back(view);
    // Only a change restyles: setting a sheet re-polishes the view and lays out every row again,
    // and the status is updated many times in each call.
    const QString sheet = on ? QString(kGridStyle) : QString();
    // With the grid off the sheet is a null QString, which compares equal to the empty sheet of an
    // unstyled view, so such a view is left alone too.
    for (QTreeView* view : views)
        if (view->styleSheet() != sheet) view->setStyleSheet(sheet);
}

void TMainForm::applyHints(bool on) {
    hintsOn_ = on;
}

// =============================================================================================
// Texts and log

std::string TMainForm::GetString(int number) {
    // Texts are looked up by number, so 32 reads the value STR32. A result containing the error
    // mark goes to the log and the caller gets an empty string, as it does after an exception;
    // callers therefore need no error handling but may show an empty text.
    try {
        const std::string text = strings_.ReadString("STR" + std::to_string(number));
        if (text.find("INIError:") != std::string::npos) {
            WriteDebugLine(text);
            return {};
        }
        return text;
    } catch (...) {
        return {};
    }
}

std::string TMainForm::Note(int id) {
    if (!notes_) return {};
    try {
        const std::string line = notes_->AddNote(id);
        WriteDebugLine(line);
        return line;
    } catch (...) {
        // A failure drops the notes object for good: later calls of Note return an empty string
        // and NoteText hands back its text unchanged, without trying again.
        notes_.reset();
        return {};
    }
}

std::string TMainForm::NoteText(int id, const std::string& text) {
    if (!notes_) return text;
    try {
        const std::string line = notes_->AddNoteFormat(id, text);
        WriteDebugLine(line);
        return line;
    } catch (...) {
        notes_.reset();
        return text;
    }
}

void TMainForm::Log(const std::string& text) {
    CLog* log = CLog::ProcessLog();
    if (log && log->Enabled()) WriteDebugLine("MAIN: " + text);
}

// =============================================================================================
// Display options

void TMainForm::placeStatusPanel(bool top) {
    // The panel is removed before the index of the pages is read, because the removal can shift
    // it. With the panel at 1 and the pages at 2, the pages move to 1; the panel then goes in at 1
    // to stand above them or at 2 to stand below. An index read earlier would be one too high.
    centralLayout_->removeWidget(Panel7);
    const int pages = centralLayout_->indexOf(PageControl1);
    centralLayout_->insertWidget(top ? pages : pages + 1, Panel7);
}

void TMainForm::ApplyStatusBarPosition() {
    // The top item decides the position; the bottom item is only brought into line with it.
    if (!MainStatusBarTopMenu->isChecked()) MainStatusBarBottomMenu->setChecked(true);
    placeStatusPanel(MainStatusBarTopMenu->isChecked());
    CFontX fonts;
    fonts.Profile = profile_;
    if (StoredFont* font = fonts.GetFont("StatusBarFont2")) {
        StatusLabel->setFont(font->ToQFont());
        QPalette palette = StatusLabel->palette();
        palette.setColor(QPalette::WindowText, font->ToQColor());
        StatusLabel->setPalette(palette);
    }
    // Measured after the stored font is set, so the panel fits it: a font height of 16 gives a
    // minimum of 24. Without a stored font the label's present font is measured.
    Panel7->setMinimumHeight(std::abs(StatusLabel->fontMetrics().height()) + 8);
}

void TMainForm::MainShowCaptionsMenuClick() {
    MainShowCaptionsMenu->setChecked(!MainShowCaptionsMenu->isChecked());
    if (toolBarFrame_) toolBarFrame_->SetShowCaptions(MainShowCaptionsMenu->isChecked());
}

void TMainForm::MainFlatButtonsMenuClick() {
    MainFlatButtonsMenu->setChecked(!MainFlatButtonsMenu->isChecked());
    if (toolBarFrame_) toolBarFrame_->SetFlatButtons(MainFlatButtonsMenu->isChecked());
}

void TMainForm::MainStatusBarTopMenuClick() {
    // Choosing the item that is already checked clears it and so moves the panel to the other
    // side; the two items stay opposites.
    MainStatusBarTopMenu->setChecked(!MainStatusBarTopMenu->isChecked());
    MainStatusBarBottomMenu->setChecked(!MainStatusBarTopMenu->isChecked());
    ApplyStatusBarPosition();
}

void TMainForm::MainStatusBarBottomMenuClick() {
    MainStatusBarBottomMenu->setChecked(!MainStatusBarBottomMenu->isChecked());
    MainStatusBarTopMenu->setChecked(!MainStatusBarBottomMenu->isChecked());
    ApplyStatusBarPosition();
}

void TMainForm::MainStatusBarFontMenuClick() {
    CFontX fonts;
    fonts.Profile = profile_;
    // ApplyStatusBarPosition asks for the font under this same value name, so the two must be
    // changed together.
    fonts.ValueName = "StatusBarFont2";
    StoredFont current;
    current.SetFromQFont(StatusLabel->font());
    if (fonts.ChooseFont(current, true, this)) ApplyStatusBarPosition();
}

void TMainForm::StatusLabelClick() {
    // Ends the test call mark, so the next status text is shown without its suffix.
    Call().State().TestCall = false;
    UpdateStatus();
}

void TMainForm::StatusLabelDblClick() {
    DebugMenuClick();
}

void TMainForm::DebugMenuClick() {
    // The handler flips the mark itself, which lets the double click on the status label call it
    // directly.
    DebugMenu->setChecked(!DebugMenu->isChecked());
    CLog* log = CLog::ProcessLog();
    if (!log) return;
    const bool on = DebugMenu->isChecked();
    log->Enable(on);
    tftp_->RefreshTftpLogging();
    // ToggleView only flips the view, so it is called just when the view differs from the wanted
    // state; otherwise it would hide a view that should be shown.
    if (log->ViewVisible() != on) log->ToggleView();
    if (Call().State().Line) Call().State().Line->m_bLog = on;
    // Switching the log off ends here; the state of the program is written only when it has been
    // switched on.
    if (!log->Enabled()) return;
    CRegistry product;
    product.SetBasePath(CRegistry::kProductKey);
    const std::string values =
        platform::safeFormat("\r\nanswer:%d toll:%d server:%d rk:%s service:%d user:%s",
                             Call().State().RingToAnswer, setup_.ReadInt("TollSave", "0"), 0,
                             CRegistry::ProcessRoot() == HKEY_LOCAL_MACHINE ? "local" : "user",
                             Program().StartedByService ? 1 : 0, Program().WindowsUserName);
    WriteDebugLine(windowTitle().toStdString() + values);
    if (speech_)
        WriteDebugLine(
            platform::safeFormat("SAPI:%d voice:%s", speech_->m_nVersion, speech_->CurrentVoice()));
    else
        WriteDebugLine("Speech not loaded");
    WriteDebugLine(StatusLabel->text().toStdString());
}

void TMainForm::CriticalLabelClick() {
    CriticalLabel->hide();
}

void TMainForm::ExitMenuClick() {
    close();
}

void TMainForm::Splitter3Moved() {
    if (MailBoxPanel->width() < kSplitMinimum) {
        QList<int> sizes = Splitter3->sizes();
        if (sizes.size() == 2) {
            // The second pane must be adjusted first, since it needs the old first size. If the
            // minimum were 100, sizes of 40 and 760 would become 100 and 700, and the total stays
            // 800.
            sizes[1] += sizes[0] - kSplitMinimum;
            sizes[0] = kSplitMinimum;
            Splitter3->setSizes(sizes);
        }
    }
}

// =============================================================================================
// Close and shutdown

bool TMainForm::FormClose() {
    try {
        // Returns true when the window may close. Switching to the service skips the minimizing
        // and the service question, but not the question about bus clients below; only
        // closeWithoutQuestions_ skips them all.
        if (!Program().SwitchToServiceAtExit && !closeWithoutQuestions_) {
            // A window that is already minimized is not minimized again, so a second close request
            // goes on to the questions.
            if (setup_.ReadInt("MinimizeOnClose", "0") != 0 && !isMinimized()) {
                MinimizeWindow();
                return false;
            }
            if (Program().StartedByService) {
                // The safe answer keeps the window: a box that was not shown closes nothing.
                const MsgBoxResult answer =
                    ask({GetString(46), 20, "Yes", MsgBoxDefault::Cancel, "No"});
                if (answer != MsgBoxResult::Ok) return false;
            }
        }
        // Clients on the bus still hold objects: ending needs a Yes.
        if (!closeWithoutQuestions_ && AutomationClientsHoldObjects() &&
            ask({GetString(95), 0, "Yes", MsgBoxDefault::Cancel, "No"}) != MsgBoxResult::Ok)
            return false;
        return true;
    } catch (...) {
        // An exception while asking lets the window close, so a failing question cannot keep the
        // program from ending.
        WriteDebugLine("\t!EClose");
        return true;
    }
}

void TMainForm::Shutdown() {
    // Runs once; a repeated call returns without touching what the first one released.
    if (shutdownDone_) return;
    shutdownDone_ = true;
    // Set before anything is taken down: from here MainMenu1Change ignores menu changes and boxes
    // queued by PostBox are not shown.
    closing_ = true;
    const MainFormHooks& hooks = links_;
    for (TFormTimer* t : {Timer1, StartupTimer, Notifications().NotificationTimer()})
        t->stop();
    Outgoing().StopClipboardTimer();
    Call().BeginShutdown();
    // The steps that follow are split over several try blocks, so a failure in one group does not
    // keep the later groups from running.
    try {
        runHook("saving the phone book", hooks.SavePhoneBook);
        if (toolBarFrame_) toolBarFrame_->SaveLayout();
    } catch (...) {
    }
    Program().ExitCode = kExitNormal;

    // The call in progress ends first: the messenger still uses the line, the speech, the
    // notifications and the notes, and its last report belongs in the history.
    Call().stopMessenger();
    try {
        incoming_->saveCallHistory();
        Outgoing().SaveOnShutdown();
        // A step set in steps_ replaces the list's own clearing. Either way the history has been
        // saved above first.
        if (steps_.ClearCallRecords)
            steps_.ClearCallRecords();
        else
            incoming_->ClearCallRecords();
        // The list no longer holds the history: nothing later may save it over the file.
        incoming_->ForgetHistory();
    } catch (...) {
    }

    trayIcon_.reset();
    try {
        audioPlayer_.reset();
        PlayOrSayShutdown();
        UnloadSpeech();
    } catch (...) {
    }
    Call().shutdownLine();
    tftp_->Stop();

    try {
        // What is still waiting must be handed over or logged before the list is released below.
        // The hook, when set, takes the whole list; otherwise each entry gets a line in the log.
        if (notifies_ && notifies_->Count() > 0) {
            if (hooks.PendingNotificationsAtShutdown) {
                hooks.PendingNotificationsAtShutdown(*this, *notifies_);
            } else {
                for (int i = 0; i < notifies_->Count(); ++i) {
                    const CMailBoxNotify* n = notifies_->Items(i);
                    WriteDebugLine("MAIN: pending notification not sent: " + n->MailboxName + " " +
                                   n->CallerName + " " + n->Number);
                }
            }
        }
        notifies_.reset();
        Call().State().RingScheduleTimes = CTimeFrameItems();
        notes_.reset();
    } catch (...) {
    }
    // Saved in a block of its own, so the layout is kept even if releasing the notifications
    // failed.
    try {
        SaveLayout();
    } catch (...) {
    }
    try {
        runHook("releasing the automation object", hooks.ReleaseAutomationObject);
        runHook("stopping the backup manager", hooks.StopBackupManager);
    } catch (...) {
    }
    FreeFaxViewers();
}

// =============================================================================================
// What the call shows

void TMainForm::SetStatusPanel(int index, const std::string& text, int glyph) {
    if (index < 0 || index >= int(statusPanels_.size())) return;
    QLabel* panel = statusPanels_[std::size_t(index)];
    panel->setText(QString::fromStdString(text));
    // The glyph is kept as a dynamic property on the label, where StatusPanelGlyph reads it back.
    // A panel without the property gives 0, while an index out of range gives -1.
    panel->setProperty("glyph", glyph);
}

std::string TMainForm::StatusPanelText(int index) const {
    if (index < 0 || index >= int(statusPanels_.size())) return {};
    return statusPanels_[std::size_t(index)]->text().toStdString();
}

int TMainForm::StatusPanelGlyph(int index) const {
    if (index < 0 || index >= int(statusPanels_.size())) return -1;
    return statusPanels_[std::size_t(index)]->property("glyph").toInt();
}

void TMainForm::StatusPanelHint(int index, const std::string& hint) {
    if (index < 0 || index >= int(statusPanels_.size())) return;
    statusPanels_[std::size_t(index)]->setToolTip(QString::fromStdString(hint));
}

std::string TMainForm::StatusPanelHintText(int index) const {
    if (index < 0 || index >= int(statusPanels_.size())) return {};
    return statusPanels_[std::size_t(index)]->toolTip().toStdString();
}

void TMainForm::PostBox(MainBoxRequest request) {
    // The box is shown later, when this window may be gone. The weak pointer is tested first
    // because closing_ is read through this, which is valid only while the window lives. The
    // request is captured by value, so it does not depend on the caller.
    std::weak_ptr<bool> alive = alive_;
    platform::clock().post([this, alive, request] {
        if (alive.expired() || closing_) return;
        ask(request);
    });
}

void TMainForm::HoldButtonMenuClick() {
    if (toolBarFrame_) toolBarFrame_->HoldButtonSettings();
}

void TMainForm::NewMessagesLabelMenuClick() {
    if (toolBarFrame_) toolBarFrame_->NewMessagesLabelFont();
}

void TMainForm::ShowCriticalText(bool sticky, const std::string& text) {
    // A passing text, even an empty one, does not replace a sticky text that is still up; a sticky
    // one replaces anything. Once CriticalLabelClick has hidden the label, passing texts get
    // through again. isHidden is used because it stays false while only the main window is out of
    // sight.
    if (!sticky && !CriticalLabel->isHidden() && criticalSticky_) return;
    CriticalLabel->setText(QString::fromStdString(text));
    if (!text.empty()) {
        CriticalLabel->setMaximumHeight(QWIDGETSIZE_MAX);
        CriticalLabel->setStyleSheet("background-color: white;");
        CriticalLabel->show();
        criticalSticky_ = sticky;
    } else {
        // An empty text does not hide the label but shrinks it to a strip at most 4 pixels high
        // and ends the sticky state.
        CriticalLabel->setStyleSheet(QString());
        CriticalLabel->setMaximumHeight(4);
        criticalSticky_ = false;
    }
}
