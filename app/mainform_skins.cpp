// Skins: Qt style sheets on the main window and the windows registered with the skin engine.
// A stored skin name of the older kind (".sui") reads as the same name with ".qss".

#include "app/appservices.h"
#include "app/filechooser.h"
#include "app/mainform.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/modal.h"
#include "mailbox/mailboxform.h"
#include "mailbox/numpadform.h"
#include "platform/paths.h"

#include <QAction>

namespace {

// This default has the older extension, so SkinFilePath turns it into a ".qss" name, as it does
// with a stored one.
constexpr const char* kDefaultSkin = "Skins\\MacOS.sui";

} // namespace

// The extension is changed before the search, so only the ".qss" name is looked up. An empty name
// or one starting with '/' returns without a search. The result need not exist, so ApplySkin tests
// it.
std::string TMainForm::SkinFilePath(const std::string& stored) const {
    std::string name = platform::diskPath(stored);
    if (CTFile::HasExtension(name, "sui")) name = CTFile::ChangeExtension(name, "qss");
    if (name.empty() || name.front() == '/') return name;
    return platform::findDataFile(name);
}

void TMainForm::ApplySkin() {
    const auto& hook = links_.ApplySkin;
    auto others = [this] { return std::vector<QWidget*>{mailBoxForm_, numPad_}; };
    if (!UseSkins1->isChecked()) {
        SkinEngineSetFile("");
        SkinRemoveForm(this);
        for (QWidget* w : others())
            SkinRemoveForm(w);
        if (hook) hook(*this, "");
        return;
    }
    const std::string file = SkinFilePath(setup_.ReadString("SkinFile", kDefaultSkin));
    if (!file.empty() && CTFile::FileExists(file)) {
        SkinBeginUpdate(this);
        SkinEngineSetFile("");
        const bool read = SkinEngineSetFile(file);
        // The windows join only after the sheet was read, while SkinEndUpdate runs on both
        // outcomes to pair with SkinBeginUpdate.
        if (read) {
            SkinAddForm(this);
            for (QWidget* w : others())
                SkinAddForm(w);
        }
        SkinEndUpdate(this);
        if (read) {
            if (hook) hook(*this, file);
            return;
        }
    }
    // Unchecking first sends the nested call into the no-skin branch, which clears everything and
    // returns, so the recursion is one level deep.
    UseSkins1->setChecked(false);
    ApplySkin();
    ask({"Skin file does not exists " + file, 15, "OK", MsgBoxDefault::Ok, ""});
}

void TMainForm::UseSkins1Click() {
    UseSkins1->setChecked(!UseSkins1->isChecked());
    ApplySkin();
}

void TMainForm::SkinFile1Click() {
    if (UnattendedRun()) return;
    std::string folder = programFolder_ + "Skins";
    if (!CTFile().FolderExists(folder))
        folder = platform::joinPath(platform::resourceFolder(), "Skins");
    const std::string file =
        OpenFileDialog(folder, "Get Skin File", "Skin Files (*.qss)|*.qss");
    if (file.empty()) return;
    UseSkins1->setChecked(true);
    // The name must be stored before ApplySkin, which reads it back from the settings. A cancelled
    // dialog has already returned with nothing changed.
    setup_.WriteString("SkinFile", file);
    ApplySkin();
}
