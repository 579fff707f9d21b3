// The help pages and the main window's help, web, backup and lookup commands.

#include "app/appservices.h"
#include "app/mainform.h"
#include "app/phonebookpage.h"
#include "contacts/contacttreeframe.h"
#include "contacts/lookupsetupform.h"
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/faxlist.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "mailbox/mailboxform.h"
#include "platform/paths.h"

#include <QApplication>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>

namespace {

constexpr const char* kIndexTopic = "index";
// Our own addresses, kept in the profile's settings; an empty one opens the help's index.
constexpr const char* kWebSiteValue = "WebSiteURL";
constexpr const char* kProVoicesValue = "ProVoicesURL";
constexpr const char* kProVoicesDefault =
    "https://github.com/espeak-ng/espeak-ng/blob/master/docs/voices.md";

bool validTopic(const std::string& topic) {
    return !topic.empty() && std::all_of(topic.begin(), topic.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

} // namespace

std::string HelpPagePath(const std::string& topic) {
    auto page = [](const std::string& name) {
        return platform::findDataFile("help/" + name + ".html");
    };
    if (validTopic(topic)) {
        const std::string path = page(topic);
        if (CTFile::FileExists(path)) return path;
        WriteDebugLine("MAIN: no help page for " + topic);
    }
    return page(kIndexTopic);
}

bool OpenHelpTopic(const std::string& topic) {
    const std::string path = HelpPagePath(topic);
    WriteDebugLine("MAIN: help " + path);
    return CShell(true).OpenFile(path, {});
}

// =============================================================================================
// F1

std::string TMainForm::HelpTopicOfContext(int context) {
    // Later windows add their contexts here.
    static const std::pair<int, const char*> topics[] = {
        {4, "Main_Screen"}, {8, "Incoming_Call_History"}, {17, "Outgoing_Call_History"},
        {501, "Dialer"},    {110, "Sending_Fax"},
    };
    for (const auto& [c, topic] : topics)
        if (c == context) return topic;
    return {};
}

int TMainForm::HelpContextOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        bool ok = false;
        const int context = w->property("helpContext").toInt(&ok);
        if (ok && context != 0) return context;
        if (w->isWindow()) break;
    }
    return 0;
}

bool TMainForm::ContextHelp(QWidget* focus) {
    if (!focus) focus = QApplication::focusWidget();
    const std::string topic = HelpTopicOfContext(HelpContextOf(focus));
    if (topic.empty()) return false;
    ShowHelp(topic);
    return true;
}

// =============================================================================================
// Menu commands

void TMainForm::MainHelpMenuClick() {
    ShowHelp("Main_Screen");
}

void TMainForm::TroubleshootingMenuClick() {
    ShowHelp("Troubleshooting");
}

void TMainForm::FaxHelpMenuClick() {
    ShowHelp("Sending_Fax");
}

void TMainForm::DovrinProWeb1Click() {
    const std::string address = setup_.ReadString(kWebSiteValue, "");
    if (address.empty())
        ShowHelp(kIndexTopic);
    else
        CShell(true).OpenURL(address);
}

void TMainForm::GetProVoices1Click() {
    CShell(true).OpenURL(setup_.ReadString(kProVoicesValue, kProVoicesDefault));
}

void TMainForm::SetupLookupMenuClick() {
    TLookupSetupForm* dialog = nullptr;
    if (!SafeCreateForm(dialog, this)) return;
    dialog->SetProfile(profile_);
    ExecModal(dialog);
    delete dialog;
}

void TMainForm::MainBackupRestoreMenuClick() {
    if (!RunBackupWindow(*this, profile_)) return;
    // Data was restored: everything shown is read again.
    const MainFormHooks& hooks = links_;
    // Restored mailboxes may name greetings and pictures in the folder they were saved from.
    relocateMailBoxes_ = true;
    if (mailBoxForm_) {
        mailBoxForm_->RelocateOnLoad = true;
        mailBoxForm_->LoadMailBoxes();
    }
    // The restored history merges with the calls in memory (calls already listed are skipped):
    // calls taken since the backup stay.
    loadCallHistory(true);
    incoming_->saveCallHistory();
    runHook("reloading the phone book", hooks.ReloadPhoneBook);
    runHook("reloading the schedules", hooks.ReloadSchedules);
    runHook("reloading the speed dials", hooks.ReloadSpeedDials);
    Incoming().markMailboxCounts();
}

void TMainForm::ToolBar4DblClick() {
    CFaxList().RestorePrevious();
}

// The address-book import is the phone book frame's import button.
void TMainForm::ContactTreeFrame1ToolButton9Click() {
    if (auto* page = dynamic_cast<TPhoneBookPage*>(Incoming().Page()); page && page->Frame())
        page->Frame()->ToolButton9Click();
}
