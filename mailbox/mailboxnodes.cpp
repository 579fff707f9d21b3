/*
 * Keeps one profile's mailboxes in step across an owning list, a GUID index, an XML item tree and
 * a picture list. The list owns the mailbox objects; the index and the UserData of the item nodes
 * hold bare pointers to them, so adding or removing a mailbox has to touch all three. Load builds
 * these structures from the file, and Save first copies the mailboxes' values back into their item
 * nodes. Clear and RemoveMailbox drop the bare pointers before the objects die. The tree view is
 * only a display: its nodes refer to item nodes, and a move changes the item tree first.
 */
#include "mailbox/mailboxnodes.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/tfile.h"
#include "mailbox/callrecords.h"
#include "mailbox/remote.h"
#include "mailbox/seams.h"
#include "mailbox/timeframes.h"
#include "platform/clock.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Returned by reference so that the constructor can set the pointer and the destructor can clear
// it. When the tree made last goes, the pointer becomes null; an earlier tree that still exists is
// not put back.
CMailBoxNodes*& processTree() {
    static CMailBoxNodes* tree = nullptr;
    return tree;
}

constexpr int kPictureSize = 32;
constexpr int kMaxCountedRecords = 8001;

// Cut (not scaled) to the list's size; what lies outside the picture stays transparent.
QImage cutToSize(const QImage& image) {
    QImage cut(kPictureSize, kPictureSize, QImage::Format_ARGB32);
    cut.fill(Qt::transparent);
    QImage source = image.convertToFormat(QImage::Format_ARGB32);
    // The smaller of both sizes bounds each loop. A picture 40 wide and 20 high gives its left 32
    // columns in rows 0 to 19, and rows 20 to 31 stay transparent. A null image has height 0, so
    // the result is wholly transparent.
    for (int y = 0; y < std::min(kPictureSize, source.height()); ++y)
        for (int x = 0; x < std::min(kPictureSize, source.width()); ++x)
            cut.setPixel(x, y, source.pixel(x, y));
    return cut;
}

// Depth first, each parent before its children, children in order.
template <class Fn> void walk(CTreeNode* node, Fn&& fn) {
    // The start node itself is not passed to fn, so a walk from the root visits the mailbox nodes
    // and leaves out the root.
    for (int i = 0; i < node->ChildCount(); ++i) {
        CTreeNode* child = node->GetChild(i);
        fn(child);
        walk(child, fn);
    }
}

// A node does not count as below itself, which is why MoveMailbox compares the two nodes
// separately.
bool isBelow(CTreeNode* ancestor, const CTreeNode* node) {
    for (int i = 0; i < ancestor->ChildCount(); ++i) {
        CTreeNode* child = ancestor->GetChild(i);
        if (child == node || isBelow(child, node)) return true;
    }
    return false;
}

// Of the old path just the file name is kept, so any subfolders under the old folder are lost.
std::string inDataFolder(const std::string& path, const char* folder) {
    return platform::joinPath(platform::programFolder(),
                              std::string(folder) + "/" + CTFile::NameOf(path));
}

// A separator must stand before the folder name, in either slash style, and the case must match. A
// bare "Greetings/a.wav" is therefore not recognised.
bool pathHasFolder(const std::string& path, const char* folder) {
    return path.find(std::string("\\") + folder) != std::string::npos ||
           path.find(std::string("/") + folder) != std::string::npos;
}

} // namespace

bool CMailBoxNodes::NoCase::operator()(const std::string& a, const std::string& b) const {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can be. With this order two GUIDs that differ only in letter case are
    // one key.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

// --- Life ----------------------------------------------------------------------------------------

CMailBoxNodes::CMailBoxNodes() : xml_(std::make_unique<CXMLWrap>()) {
    processTree() = this;
    // The lookup captures no tree but asks for the registered one at each call, so it follows a
    // newer tree without being set again.
    SetMailboxNameLookup([](const std::string& guid) {
        CMailBoxNode* mailbox = FindMailboxByGUID(guid);
        return mailbox ? mailbox->Name : std::string();
    });
}

CMailBoxNodes::~CMailBoxNodes() {
    // An earlier tree that is destroyed after a newer one was made must leave the newer one's
    // registration and name lookup alone.
    if (processTree() == this) {
        processTree() = nullptr;
        SetMailboxNameLookup(nullptr);
    }
    // This has to come before Clear, because Save reads the mailboxes through the item nodes.
    // Without a file name, that is before any Load, there is nowhere to save and changes are
    // dropped.
    if (ModifiedFlag && !FileName.empty()) Save(FileName);
    Clear();
    xml_.reset();
    FreeMailboxStrings();
}

CMailBoxNodes* CMailBoxNodes::ProcessTree() {
    return processTree();
}

CMailBoxNode* FindMailboxByGUID(const std::string& guid) {
    try {
        CMailBoxNodes* tree = CMailBoxNodes::ProcessTree();
        return tree ? tree->FindByGUID(guid) : nullptr;
    } catch (...) {
        // An exception during the lookup reads as "not found" for the caller.
        return nullptr;
    }
}

void CMailBoxNodes::freePictures() {
    pictures_.clear();
    pictureNames_.clear();
    defaultPicture_ = QImage();
    // With the flag down, the next AddPicture that finds a file builds picture 0 again before it
    // adds its own.
    picturesMade_ = false;
}

void CMailBoxNodes::Clear() {
    freePictures();
    // The item nodes must not keep pointers to the mailboxes destroyed here.
    if (xml_) xml_->Clear();
    // The index holds bare pointers, so it is emptied before the list destroys what they point to.
    // FileName, RootText and ModifiedFlag keep their values.
    index_.clear();
    list_.clear();
}

// --- Access --------------------------------------------------------------------------------------

CMailBoxNode* CMailBoxNodes::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return list_[std::size_t(index)].get();
}

CMailBoxNode* CMailBoxNodes::FindByGUID(const std::string& guid) const {
    auto it = index_.find(guid);
    return it == index_.end() ? nullptr : it->second;
}

CMailBoxNode* CMailBoxNodes::MailboxOf(const CTreeNode* node) {
    // The cast relies on this class storing nothing but CMailBoxNode pointers in UserData. It is
    // null for a node whose mailbox was removed, so callers must expect none even for a node in
    // the tree.
    return node ? static_cast<CMailBoxNode*>(node->UserData) : nullptr;
}

CTreeNode* CMailBoxNodes::NodeOf(const CMailBoxNode* mailbox) {
    return mailbox ? xml_->FindData(mailbox) : nullptr;
}

void CMailBoxNodes::uniqueGuid(CMailBoxNode* mailbox) {
    // The mailbox that comes later gives way: if two carry the same GUID, the first keeps it and
    // the second draws new ones until one is free. Call this once for a mailbox; a second call
    // would meet its own entry and change its GUID.
    while (index_.count(mailbox->GUID))
        mailbox->NewGUID();
    index_[mailbox->GUID] = mailbox;
}

void CMailBoxNodes::collectMailboxes(CTreeNode* node, std::vector<CMailBoxNode*>& out) {
    // Unlike walk, this takes the start node's own mailbox as well.
    if (CMailBoxNode* mailbox = MailboxOf(node)) out.push_back(mailbox);
    for (int i = 0; i < node->ChildCount(); ++i)
        collectMailboxes(node->GetChild(i), out);
}

// --- Load and save -------------------------------------------------------------------------------

void CMailBoxNodes::readNode(CTreeNode* node) {
    auto mailbox = std::make_unique<CMailBoxNode>(profile_);
    mailbox->ReadItem(node);
    const std::string readGuid = mailbox->GUID;
    uniqueGuid(mailbox.get());
    // A mailbox that had to take a new GUID still files its own messages under itself.
    if (mailbox->GUID != readGuid && mailbox->HasCopyTo(readGuid)) {
        mailbox->RemoveLinkedGUID(kListCopyTo, readGuid);
        mailbox->AddLinkedGUID(kListCopyTo, mailbox->GUID);
    }
    // The bare pointer stays good after the move into the list below, since moving a unique_ptr
    // hands over ownership and leaves the object where it is.
    node->UserData = mailbox.get();
    mailbox->PictureIndex = AddPicture(mailbox->Image);
    list_.push_back(std::move(mailbox));
}

void CMailBoxNodes::makeStartMailboxes() {
    const std::string greetings = platform::joinPath(platform::programFolder(), "Greetings");
    CTreeNode* mainNode = NewMailbox(nullptr);
    CMailBoxNode* main = MailboxOf(mainNode);
    main->Name = "Main Mailbox";
    main->Greeting = platform::joinPath(greetings, "MainGreeting.wav");
    main->GreetingFlags = kGreetTakeMessage;
    // NewMailbox has just given "1", as this is the first child of the root; the main mailbox
    // takes "0" instead.
    main->ToActivate = "0";

    CMailBoxNode* special = MailboxOf(NewMailbox(mainNode));
    special->Name = "Special Messages";
    // The GUID was made unique inside NewMailbox, so it is final here and the mailbox can name
    // itself as the place for its messages.
    special->CopyTo = special->GUID;
    special->Greeting = platform::joinPath(greetings, "SpecialGreeting.wav");
    special->GreetingFlags = kGreetTakeMessage;
    special->ToActivate = "1";
}

bool CMailBoxNodes::Load(const std::string& fileName) {
    FileName = fileName;
    Clear();

    if (xml_->ReadXML(fileName)) {
        walk(xml_->Root(), [this](CTreeNode* node) { readNode(node); });
        // A text that is already set, by the owner or by an earlier load, wins over the one in the
        // file.
        if (RootText.empty()) RootText = xml_->Root()->GetString("addstr");
    } else if (xml_->ReadStatus() == XMLReadStatus::Damaged) {
        // Never saved over: the damaged file goes aside for the user to look at.
        MoveDamagedFileAside(fileName, "mailboxes");
        xml_->Clear();
    }

    // Reached after a failed read as well as after a good read that held no mailbox. The item tree
    // is emptied first so that the start mailboxes do not join leftover nodes. The result of the
    // save is not passed on.
    if (list_.empty()) {
        xml_->Clear();
        makeStartMailboxes();
        Save(fileName);
    }
    return true;
}

bool CMailBoxNodes::Save(const std::string& fileName) {
    // The flag goes down before the writing, so after a failed save only the return value tells
    // that the changes are not on disk.
    ModifiedFlag = false;
    // Opening the file for new writing and closing it at once leaves it empty. RootText is not
    // stored in this case.
    if (xml_->Root()->ChildCount() == 0) {
        CTFile file;
        bool opened = file.Open(fileName, kFileWriteNew) != kNoFileHandle;
        file.Close();
        return opened;
    }
    // A node whose mailbox is gone keeps the items it already had; the others are brought up to
    // date from their mailbox.
    walk(xml_->Root(), [](CTreeNode* node) {
        if (CMailBoxNode* mailbox = MailboxOf(node)) mailbox->WriteItem(node);
    });
    xml_->Root()->AddItem("addstr", RootText);
    return xml_->SaveXML(fileName);
}

// --- Changes -------------------------------------------------------------------------------------

CTreeNode* CMailBoxNodes::NewMailbox(CTreeNode* parent) {
    if (!parent) parent = xml_->Root();
    auto mailbox = std::make_unique<CMailBoxNode>(profile_);
    // This registers the mailbox in the index before it is in the list, so its GUID is settled
    // before the node points to it.
    uniqueGuid(mailbox.get());

    CTreeNode* node = parent->AddChild();
    node->UserData = mailbox.get();

    // A new mailbox without e-mail settings takes them from the first mailbox in list order that
    // has some. It is not in the list itself yet.
    if (mailbox->MailObj.empty()) {
        for (const auto& other : list_) {
            if (!other->MailObj.empty()) {
                mailbox->MailObj = other->MailObj;
                break;
            }
        }
    }
    mailbox->PictureIndex = AddPicture(mailbox->Image);
    mailbox->Name = parent == xml_->Root() ? "Main Mailbox" : "New Mailbox";
    // The node was added above, so the count includes it: the first child gets "1" and the third
    // gets "3".
    mailbox->ToActivate = std::to_string(parent->ChildCount());
    list_.push_back(std::move(mailbox));
    return node;
}

bool CMailBoxNodes::RemoveMailbox(CMailBoxNode* mailbox) {
    // Only addresses are compared here, so a pointer to a mailbox that no longer exists is turned
    // down without being read.
    auto it = std::find_if(list_.begin(), list_.end(),
                           [mailbox](const auto& m) { return m.get() == mailbox; });
    if (!mailbox || it == list_.end()) return false;
    // The entry is sought by its pointer and not by the GUID, because the GUID is open to change
    // after it was indexed and might no longer match the key.
    for (auto i = index_.begin(); i != index_.end();) {
        if (i->second == mailbox)
            i = index_.erase(i);
        else
            ++i;
    }
    // The node stays in the item tree without a mailbox, and its sub mailboxes stay too.
    // DeleteMailbox is the one that takes nodes away.
    if (CTreeNode* node = xml_->FindData(mailbox)) node->UserData = nullptr;
    list_.erase(it);
    return true;
}

bool CMailBoxNodes::DeleteMailbox(CTreeNode* node) {
    if (!node) return false;
    CTreeNode* parent = xml_->FindParent(node);
    if (!parent) return false;
    // The whole subtree leaves the item tree, so every mailbox in it leaves the list too.
    std::vector<CMailBoxNode*> doomed;
    // The pointers are gathered first, since RemoveMailbox clears the UserData they are read from.
    collectMailboxes(node, doomed);
    for (CMailBoxNode* mailbox : doomed)
        RemoveMailbox(mailbox);
    // DeleteNode is tried only when the parent did not delete the child. By now the mailboxes are
    // destroyed whatever the result.
    return parent->DeleteChild(node) || xml_->DeleteNode(node);
}

bool CMailBoxNodes::MoveMailbox(CMailboxTreeView* view, CMailboxViewNode* dragged,
                                CMailboxViewNode* target) {
    if (!dragged || !target) return false;
    CTreeNode* draggedNode = dragged->Data();
    CTreeNode* targetNode = target->Data();
    if (!draggedNode || !targetNode) return false;
    CTreeNode* oldParent = xml_->FindParent(draggedNode);
    CTreeNode* targetParent = xml_->FindParent(targetNode);
    if (!oldParent || !targetParent) return false;
    // Below itself the subtree would leave the tree altogether.
    if (targetNode == draggedNode || isBelow(draggedNode, targetNode)) return false;

    CTreeNode* newParent = targetNode;
    // Only a main mailbox as target brings the question. With "yes" the dragged one goes below it;
    // with "no" it becomes a main mailbox itself. A deeper target becomes the new parent without
    // asking.
    if (targetParent == xml_->Root()) {
        const std::string question = "Are you trying to make \"" + dragged->Text() +
                                     "\" a SUB MAILBOX of \"" + target->Text() + "\"";
        if (!AskYesNo(question)) newParent = xml_->Root();
    }

    // The node has to leave its old parent before it joins the new one. If joining fails it goes
    // back to the old parent, so the subtree is not lost.
    if (!oldParent->RemoveChild(draggedNode)) return false;
    if (!newParent->InsertChild(draggedNode)) {
        oldParent->InsertChild(draggedNode);
        return false;
    }

    // The view follows only after the item tree has changed. A null parent means the top level,
    // because the root has no view node.
    if (view) view->MoveNode(dragged, newParent == xml_->Root() ? nullptr : target);
    return true;
}

// --- Tree view -----------------------------------------------------------------------------------

CMailboxViewNode* CMailBoxNodes::FindViewNode(CMailboxTreeView* view, const CTreeNode* node) {
    if (!view || !node) return nullptr;
    std::vector<CMailboxViewNode*> pending = view->Children(nullptr);
    // The vector serves as a stack taken from the back, so siblings go in reversed to come out in
    // view order. With A and B on top, A comes first, then what is below A, then B.
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        CMailboxViewNode* v = pending.back();
        pending.pop_back();
        if (v->Data() == node) return v;
        std::vector<CMailboxViewNode*> children = view->Children(v);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return nullptr;
}

void CMailBoxNodes::FillTreeView(CMailboxTreeView* view) {
    if (!view) return;
    view->Clear();
    // With no mailboxes the view is left empty and TreeView keeps its former value.
    if (list_.empty()) return;
    TreeView = view;
    // A lambda cannot name itself, so it receives itself as an argument in order to recurse. A
    // node without a mailbox still gets a row, with empty text, so that its children have a parent
    // in the view.
    auto add = [view](auto& self, CTreeNode* node, CMailboxViewNode* parentView) -> void {
        for (int i = 0; i < node->ChildCount(); ++i) {
            CTreeNode* child = node->GetChild(i);
            CMailBoxNode* mailbox = MailboxOf(child);
            CMailboxViewNode* v =
                view->AddNode(parentView, mailbox ? mailbox->Name : std::string(), child);
            self(self, child, v);
        }
    };
    add(add, xml_->Root(), nullptr);
}

CMailboxViewNode* CMailBoxNodes::AddToTreeView(CMailboxTreeView* view, CTreeNode* node) {
    if (!view || !node) return nullptr;
    CMailBoxNode* mailbox = MailboxOf(node);
    const std::string name = mailbox ? mailbox->Name : std::string();
    CTreeNode* parent = xml_->FindParent(node);
    // This is null when the parent is the root or is not shown in the view; the new row then goes
    // to the top level and takes over no security flags.
    CMailboxViewNode* parentView = parent ? FindViewNode(view, parent) : nullptr;
    if (parentView) {
        CMailBoxNode* parentMailbox = MailboxOf(parent);
        // Below a password-protected parent the flags are replaced as a whole, so what the mailbox
        // had set before is gone.
        if (mailbox && parentMailbox && (parentMailbox->SecurityFlags & kSecPassword))
            mailbox->SecurityFlags = kSecPassword | kSecThroughParent;
    }
    return view->AddNode(parentView, name, node);
}

// --- Pictures ------------------------------------------------------------------------------------

int CMailBoxNodes::AddPicture(const std::string& fileName) {
    try {
        if (!fileName.empty() && CTFile::FileExists(fileName)) {
            if (!picturesMade_) {
                picturesMade_ = true;
                // Picture 0 is always there, so picture indexes never shift: without a
                // "default.bmp" it is an empty picture.
                const std::string defaultFile =
                    platform::joinPath(platform::programFolder(), "default.bmp");
                QImage loaded;
                if (CTFile::FileExists(defaultFile))
                    loaded.load(QString::fromStdString(platform::diskPath(defaultFile)));
                defaultPicture_ = cutToSize(loaded);
                pictures_.push_back(defaultPicture_);
                pictureNames_.push_back("default");
            }
            // Names and pictures are two lists with matching positions and must grow together. A
            // file already listed, whatever its letter case, gives its old index; the first file
            // added gets 1.
            for (std::size_t i = 0; i < pictureNames_.size(); ++i)
                if (CTString::EqualsNoCase(pictureNames_[i], fileName)) return static_cast<int>(i);
            QImage image;
            // A file that does not load returns before either list has grown, so the positions
            // still match.
            if (!image.load(QString::fromStdString(platform::diskPath(fileName)))) return -1;
            pictureNames_.push_back(fileName);
            pictures_.push_back(cutToSize(image));
            return static_cast<int>(pictures_.size()) - 1;
        }
        if (picturesMade_) {
            // Reached for an empty name or a missing file. Once no listed mailbox names a picture,
            // the whole set is freed; a name whose file is missing still counts as use.
            bool used = std::any_of(list_.begin(), list_.end(),
                                    [](const auto& m) { return !m->Image.empty(); });
            if (!used) freePictures();
        }
        return -1;
    } catch (...) {
        return -1;
    }
}

void CMailBoxNodes::SetCurrentPicture(int index) {
    // Slot 0 is overwritten to show the current picture, which is why defaultPicture_ keeps a copy
    // to return to. An index past the end changes nothing.
    if (!picturesMade_ || pictures_.empty()) return;
    if (index < 0)
        pictures_[0] = defaultPicture_;
    else if (index < static_cast<int>(pictures_.size()))
        pictures_[0] = pictures_[std::size_t(index)].copy();
}

// --- Counting and finding ------------------------------------------------------------------------

void CMailBoxNodes::CountMessages() {
    CountMessages(ProcessCallRecords());
}

void CMailBoxNodes::CountMessages(const CCallRecordList* records) {
    // The flag goes down and the counts go to zero even without records, so a mailbox with no
    // unheard message ends at 0.
    RecountFlag = false;
    for (auto& mailbox : list_)
        mailbox->UnreadCount = 0;
    if (!records) return;
    try {
        int walked = 0;
        for (const CallRecordNode& node : *records) {
            // The limit bounds the work on a long list: 8001 records are looked at, heard ones
            // included, and the next one ends the loop.
            if (++walked > kMaxCountedRecords) break;
            if (node.Record.Heard != 0) continue;
            // A record whose GUID belongs to no mailbox in this tree is not counted anywhere.
            if (CMailBoxNode* mailbox = FindByGUID(RXCALL::FieldText(node.Record.MailBoxGUID)))
                ++mailbox->UnreadCount;
        }
    } catch (...) {
    }
}

CMailBoxNode* CMailBoxNodes::ActiveMailbox(bool fallback) {
    std::vector<CMailBoxNode*> mains;
    // Sub mailboxes are not looked at, even when their own time frames are active.
    for (int i = 0; i < xml_->Root()->ChildCount(); ++i)
        if (CMailBoxNode* mailbox = MailboxOf(xml_->Root()->GetChild(i))) mains.push_back(mailbox);
    const TDateTime now = TDateTime::Now();
    CMailBoxNode* always = nullptr;
    for (CMailBoxNode* mailbox : mains) {
        // Built like IsActiveNow, so a mailbox made in this run answers as it will when loaded.
        const CTimeFrameItems frames = mailbox->ActiveTimeFrames();
        const CTimeFrameItem* item = frames.FindActive(now);
        if (!item) continue;
        // Take A, active at all times, followed by B with weekly hours. During B's hours A is only
        // remembered and B is returned; outside them the loop ends with A, which is returned with
        // the fallback and withheld without it.
        if (item->Kind == CTimeFrame::kDateRange || !item->Week.IsAlwaysActive()) return mailbox;
        if (!always) always = mailbox;
    }
    return fallback ? always : nullptr;
}

bool CMailBoxNodes::RelocateFiles() {
    // The old path need not exist: data restored from another folder names files that are
    // gone, and their copies in this data folder are the ones to use.
    auto relocate = [](std::string& path, const char* folder) {
        if (path.empty() || !pathHasFolder(path, folder)) return false;
        const std::string moved = inDataFolder(path, folder);
        // The path changes only if the copy is really there, so a path that leads nowhere is kept
        // rather than swapped for another.
        if (moved == path || !CTFile::FileExists(moved)) return false;
        path = moved;
        return true;
    };
    bool changed = false;
    for (auto& mailbox : list_) {
        // The "|=" makes both calls run; a "||" would skip the picture once a greeting had
        // changed.
        changed |= relocate(mailbox->Greeting, "Greetings");
        changed |= relocate(mailbox->Image, "Images");
    }
    return changed;
}

int CMailBoxNodes::FillComboBox(const std::string& thisGuid, std::vector<std::string>& items,
                                const std::string& wantedGuid) const {
    try {
        // Names are appended to what the caller already has, and the index counts those earlier
        // items: with two items present, a match on the first mailbox gives 2.
        int found = -1;
        for (const auto& mailbox : list_) {
            bool self = !thisGuid.empty() && CTString::EqualsNoCase(thisGuid, mailbox->GUID);
            items.push_back(self ? "This mailbox" : mailbox->Name);
            if (mailbox->GUID == wantedGuid) found = static_cast<int>(items.size()) - 1;
        }
        return found;
    } catch (...) {
        // Names added before the exception stay in the items, and the result is 0 here, not -1.
        return 0;
    }
}
