/*
 * Shows the LAN targets of one file as a tree and lets the user select them, edit the message,
 * scan the network and send a test. Container is the model, and each tree row holds the bare
 * address of its node, so rows must never outlive nodes they are asked for. Scans and test sends
 * run on CNetThread objects that report to netEvent; a finished scan goes to takeNetwork, which
 * replaces the model but carries the selection over. OK saves the model, and leaving the dialog
 * stops its threads. EditLanNotifyTargets runs it all modally.
 */
#include "notify/getserverform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/inifile.h"
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/gettextform.h"
#include "foundation/gui/modal.h"
#include "platform/paths.h"
#include "platform/safeformat.h"

#include <QAction>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryFile>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <cctype>

namespace {

constexpr QSize kDesignedSize(460, 480);
constexpr const char* kSection = "TGetServersForm";
constexpr const char* kTypedDomain = "hosts";
// The item data role under which a row keeps its node's address; addItems writes it and NodeOf
// reads it.
constexpr int kNodeRole = Qt::UserRole + 1;

// Not selected and deletable nodes both come out unchecked; only the menu tells them apart.
Qt::CheckState checkOf(std::int32_t state) {
    if (state == CNetEnums::kSelected) return Qt::Checked;
    if (state == CNetEnums::kCovered) return Qt::PartiallyChecked;
    return Qt::Unchecked;
}

} // namespace

TGetServerForm::TGetServerForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TGetServerForm");
    setWindowTitle("LAN Notification");

    auto* tools = new QToolBar(this);
    tools->setObjectName("ToolBar");
    auto tool = [this, tools](const char* name, const QString& caption) {
        auto* b = new QToolButton(tools);
        b->setObjectName(name);
        b->setText(caption);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        tools->addWidget(b);
        return b;
    };
    RefreshButton = tool("RefreshButton", "Refresh");
    TestButton = tool("TestButton", "Test");
    DetailsButton = tool("DetailsButton", "Details");
    DetailsButton->setCheckable(true);
    connect(RefreshButton, &QToolButton::clicked, this, [this] { RefreshClick(); });
    connect(TestButton, &QToolButton::clicked, this, [this] { TestClick(); });
    connect(DetailsButton, &QToolButton::clicked, this, [this] { DetailsClick(); });

    MessageGroup = new QGroupBox("Message to send ", this);
    MessageGroup->setObjectName("MessageGroup");
    TemplateMemo = new QPlainTextEdit(MessageGroup);
    TemplateMemo->setObjectName("TemplateMemo");
    connect(TemplateMemo, &QPlainTextEdit::textChanged, this, [this] { updateButtons(); });
    DefaultButton = formkit::button("DefaultButton", "Default", MessageGroup);
    connect(DefaultButton, &QPushButton::clicked, this, [this] { DefaultClick(); });
    auto* message = new QHBoxLayout(MessageGroup);
    message->addWidget(TemplateMemo, 1);
    message->addWidget(DefaultButton, 0, Qt::AlignBottom);
    // Hidden until showEvent, because the mode is set only after construction.
    MessageGroup->hide();

    TargetsGroup =
        new QGroupBox("PC's on your network to send message to (right click for menu) ", this);
    TargetsGroup->setObjectName("TargetsGroup");
    TargetsTree = new QTreeWidget(TargetsGroup);
    TargetsTree->setObjectName("TargetsTree");
    TargetsTree->setHeaderHidden(true);
    TargetsTree->setContextMenuPolicy(Qt::CustomContextMenu);
    NoteLabel = new QLabel("Getting Network ... just a moment", TargetsGroup);
    NoteLabel->setObjectName("NoteLabel");
    NoteLabel->setAlignment(Qt::AlignCenter);
    NoteLabel->hide();
    DetailsMemo = new QPlainTextEdit(TargetsGroup);
    DetailsMemo->setObjectName("DetailsMemo");
    DetailsMemo->setReadOnly(true);
    DetailsMemo->hide();
    auto* targets = new QVBoxLayout(TargetsGroup);
    targets->addWidget(TargetsTree, 3);
    targets->addWidget(NoteLabel);
    targets->addWidget(DetailsMemo, 7);

    TreeMenu = new QMenu(this);
    TreeMenu->setObjectName("TreeMenu");
    SelectItem = TreeMenu->addAction("Select Node", this, [this] { SelectClick(); });
    SelectItem->setObjectName("SelectItem");
    DeleteItem = TreeMenu->addAction("Delete", this, [this] { DeleteClick(); });
    DeleteItem->setObjectName("DeleteItem");
    TreeMenu->addSeparator();
    AddHostItem = TreeMenu->addAction("Add host…", this, [this] { AddHostClick(); });
    AddHostItem->setObjectName("AddHostItem");
    RemoveHostItem = TreeMenu->addAction("Remove host", this, [this] { RemoveHostClick(); });
    RemoveHostItem->setObjectName("RemoveHostItem");
    // The menu actions work on the current row, so the row under the mouse is made current before
    // the menu opens. A click on empty space keeps the earlier current row.
    connect(TargetsTree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        if (QTreeWidgetItem* item = TargetsTree->itemAt(p)) TargetsTree->setCurrentItem(item);
        updateMenu();
        TreeMenu->popup(TargetsTree->viewport()->mapToGlobal(p));
    });
    connect(TargetsTree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) {
                TargetsTree->setCurrentItem(item);
                SelectClick();
            });
    connect(TargetsTree, &QTreeWidget::currentItemChanged, this, [this] { updateMenu(); });

    LegendLabel = new QLabel("= Selected  ", this);
    LegendLabel->setObjectName("LegendLabel");
    InfoLabel = new QLabel(this);
    InfoLabel->setObjectName("InfoLabel");
    InfoLabel->setWordWrap(true);
    DroppedLabel = new QLabel(this);
    DroppedLabel->setObjectName("DroppedLabel");
    DroppedLabel->setWordWrap(true);
    DroppedLabel->hide();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(LegendLabel);
    bottom->addWidget(InfoLabel, 1);

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    connect(OKButton, &QPushButton::clicked, this, [this] { OKClick(); });
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    HelpButton = new QPushButton("Help", this);
    HelpButton->setObjectName("HelpButton");
    connect(HelpButton, &QPushButton::clicked, this, [] { ShowHelp("LANNotification"); });
    QDialogButtonBox* buttons =
        formkit::buttonRow(this, {{OKButton, QDialogButtonBox::AcceptRole},
                                  {CancelButton, QDialogButtonBox::RejectRole},
                                  {HelpButton, QDialogButtonBox::HelpRole}});
    OKButton->setDefault(true);

    auto* content = new QVBoxLayout;
    content->addWidget(tools);
    content->addWidget(MessageGroup);
    content->addWidget(TargetsGroup, 1);
    content->addWidget(DroppedLabel);
    content->addLayout(bottom);
    content->addWidget(buttons);
    formkit::setDesignedLayout(this, content, kDesignedSize);

    // The timer stops itself first, so it acts once per start. It scans only when the file gave no
    // targets and no scan is running already.
    populateTimer_.setOnTimer([this] {
        populateTimer_.stop();
        if (Container.Count() == 0 && !enumerating_) RefreshClick();
    });
    // An empty notification stands in until SetNotify, so code that reads Notify never meets a
    // null pointer.
    Notify = std::make_unique<CNetNotify>();
    // updateButtons reads the memos, the buttons and Container, so it can run only once all the
    // widgets exist; the same holds for updateMenu and its actions.
    updateButtons();
    updateMenu();
}

TGetServerForm::~TGetServerForm() {
    stopThreads();
    alive_.reset();
}

// Replaces the whole object, so a pointer taken from Notify earlier is no longer valid afterwards.
void TGetServerForm::SetNotify(const CNetNotify& notify) {
    Notify = std::make_unique<CNetNotify>(notify);
    Notify->TargetFile = notify.TargetFile;
}

// Reads one numbered text of the dialog's section. A result that begins with "INIError:" is logged
// and still returned.
std::string TGetServerForm::text(int n) const {
    CINIValuesDVP strings(kSection);
    std::string s = strings.ReadNumbered(n);
    if (s.rfind("INIError:", 0) == 0) WriteDebugLine(s);
    return s;
}

// Texts of the ring mode and of the other modes lie ten apart: 2 and 12 here, 1 and 11 for the
// info line in showEvent.
std::string TGetServerForm::defaultTemplate() const {
    return text(Mode == 1 ? 2 : 12);
}

void TGetServerForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Loading happens on the first show only; a second load would overwrite what the user has
    // changed since.
    if (shownOnce_) return;
    shownOnce_ = true;
    InfoLabel->setText(QString::fromStdString(text(Mode == 1 ? 1 : 11)));
    // The work file wins only if it is named and exists. On a first edit it may not exist yet, and
    // the targets then come from the notification's own file.
    const std::string source =
        !WorkFile.empty() && CTFile::FileExists(WorkFile) ? WorkFile : Notify->TargetFile;
    if (Container.Load(source))
        TemplateMemo->setPlainText(QString::fromStdString(Container.MessageTemplate));
    // This covers a failed load as well as a file with a blank message: in both cases the memo is
    // still blank here.
    if (TemplateMemo->toPlainText().trimmed().isEmpty())
        TemplateMemo->setPlainText(QString::fromStdString(defaultTemplate()));
    MessageGroup->setVisible(Mode == 1 || Mode == 2);
    fillTree();
    populateTimer_.start(500);
}

// ---------------------------------------------------------------------------------------------
// The tree

CNetEnums* TGetServerForm::NodeOf(QTreeWidgetItem* item) const {
    // The address was stored as an integer; a null row gives a null node, which callers test for.
    // The pointer is good only as long as the node lives in Container.
    return item ? reinterpret_cast<CNetEnums*>(item->data(0, kNodeRole).value<quintptr>())
                : nullptr;
}

// Searches all rows in turn and returns null if no row shows the node.
QTreeWidgetItem* TGetServerForm::ItemOf(const CNetEnums* node) const {
    for (QTreeWidgetItemIterator it(TargetsTree); *it; ++it)
        if (NodeOf(*it) == node) return *it;
    return nullptr;
}

// Adds the node and then, by recursion, its children below it; a null parent makes a top-level
// row. The row keeps the node's address and not a copy, so the node must stay where it is.
void TGetServerForm::addItems(QTreeWidgetItem* parent, CNetEnums& node) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TargetsTree);
    item->setText(0, QString::fromStdString(node.Name));
    item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
    // Without the user-checkable flag a click on the check mark does nothing; selection changes go
    // through SelectClick, which also adjusts the nodes above.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    for (int i = 0; i < node.Count(); ++i)
        addItems(item, *node.Item(i));
}

void TGetServerForm::fillTree() {
    TargetsTree->clear();
    // A container with no kind, no name and no children has nothing to show and leaves the tree
    // empty.
    if (Container.Kind != CNetEnums::kNone || !Container.Name.empty() || Container.Count() > 0)
        addItems(nullptr, Container);
    TargetsTree->expandAll();
    updateStates();
}

// Copies the nodes' states to the existing rows without a rebuild, so the current row and the
// expanded branches stay as they are.
void TGetServerForm::updateStates() {
    for (QTreeWidgetItemIterator it(TargetsTree); *it; ++it)
        if (CNetEnums* node = NodeOf(*it)) (*it)->setCheckState(0, checkOf(node->State));
    updateButtons();
}

void TGetServerForm::updateButtons() {
    RefreshButton->setEnabled(!enumerating_);
    int selected = 0;
    Container.CountState(CNetEnums::kSelected, selected);
    // A test needs at least one selected node and a message that is more than white space, and it
    // has to wait for a running scan.
    TestButton->setEnabled(!enumerating_ && selected > 0 &&
                           !TemplateMemo->toPlainText().trimmed().isEmpty());
    // A click flips the checkable button by itself, so its state is set again from the memo.
    // isVisibleTo also answers correctly while the dialog is not on screen yet. setChecked does
    // not emit clicked, so this cannot call DetailsClick again.
    DetailsButton->setChecked(DetailsMemo->isVisibleTo(this));
}

void TGetServerForm::updateMenu() {
    CNetEnums* node = NodeOf(TargetsTree->currentItem());
    SelectItem->setText(node && node->State == CNetEnums::kSelected ? "Un-Select Node"
                                                                    : "Select Node");
    // Select and Delete exclude each other: a deletable node can only be deleted, other nodes can
    // only be selected or un-selected.
    SelectItem->setEnabled(node && node->State != CNetEnums::kDeletable);
    DeleteItem->setEnabled(node && node->State == CNetEnums::kDeletable);
    const bool typedHost = node && node->Kind == CNetEnums::kServer && node->Parent &&
                           CTString::EqualsNoCase(node->Parent->Name, kTypedDomain);
    RemoveHostItem->setEnabled(typedHost);
}

// Toggles the current node. Covered counts as selected here, so choosing a covered node un-selects
// it.
void TGetServerForm::SelectClick() {
    CNetEnums* node = NodeOf(TargetsTree->currentItem());
    if (!node || node->State == CNetEnums::kDeletable) return;
    if (node->State == CNetEnums::kNotSelected) {
        node->SetStateAll(CNetEnums::kSelected);
    } else {
        node->SetStateAll(CNetEnums::kNotSelected);
        // A parent may not stay selected when one of its children is taken out. Two steps are
        // enough to get from a server over its domain to the network; if all three were selected,
        // un-selecting the server clears all three, while the server's siblings are not touched
        // here.
        if (node->Parent) {
            node->Parent->State = CNetEnums::kNotSelected;
            if (node->Parent->Parent) node->Parent->Parent->State = CNetEnums::kNotSelected;
        }
    }
    updateStates();
    updateMenu();
}

void TGetServerForm::DeleteClick() {
    QTreeWidgetItem* item = TargetsTree->currentItem();
    CNetEnums* node = NodeOf(item);
    // The root has no parent to be removed from, so it cannot be deleted.
    if (!node || !node->Parent) return;
    CNetEnums* parent = node->Parent;
    // The row goes before its node. Deleting the current row can make another row current and so
    // run updateMenu, which must not find a row whose node is gone.
    delete item;
    parent->DeleteChild(parent->IndexOf(node));
    updateButtons();
}

void TGetServerForm::AddHostClick() {
    std::string name;
    bool ok = false;
    if (AskHostName) {
        ok = AskHostName(name);
    } else {
        // The prompt answers 1 when the user confirms; a name of blanks only is dropped below like
        // a cancelled prompt.
        ok = InputTextPrompt(this, name, "Add host", "Host name or address", "") == 1;
    }
    name = CTString::Trim(name);
    if (ok && !name.empty()) AddHost(name);
}

// A typed host is kept twice: in UserText, which RefreshClick gives to the scan, and as a node in
// the tree. Names compare without case, so after "PC1" a second "pc1" changes nothing.
void TGetServerForm::AddHost(const std::string& name) {
    for (const std::string& h : Container.UserText)
        if (CTString::EqualsNoCase(h, name)) return;
    Container.UserText.push_back(name);
    // With no network loaded or scanned yet, the root is given a kind and a name so that the typed
    // host has a proper tree above it.
    if (Container.Kind == CNetEnums::kNone && Container.Name.empty()) {
        Container.Kind = CNetEnums::kNetwork;
        Container.Name = "Dovrin LAN";
    }
    CNetEnums* domain = nullptr;
    for (int i = 0; i < Container.Count() && !domain; ++i)
        if (Container.Item(i)->Kind == CNetEnums::kDomain &&
            CTString::EqualsNoCase(Container.Item(i)->Name, kTypedDomain))
            domain = Container.Item(i);
    // The first typed host creates the domain; later ones find it and join it.
    if (!domain) {
        domain = Container.AddChild();
        domain->Kind = CNetEnums::kDomain;
        domain->Name = kTypedDomain;
    }
    CNetEnums* host = domain->AddChild();
    host->Kind = CNetEnums::kServer;
    host->SetName(name);
    fillTree();
}

void TGetServerForm::RemoveHostClick() {
    CNetEnums* node = NodeOf(TargetsTree->currentItem());
    if (!node || node->Kind != CNetEnums::kServer || !node->Parent ||
        !CTString::EqualsNoCase(node->Parent->Name, kTypedDomain))
        return;
    // The name is erased from UserText first, because the comparison reads it from the node that
    // is deleted next. If it stayed there, the next scan would be given the host again.
    std::erase_if(Container.UserText,
                  [node](const std::string& h) { return CTString::EqualsNoCase(h, node->Name); });
    CNetEnums* parent = node->Parent;
    parent->DeleteChild(parent->IndexOf(node));
    fillTree();
}

// ---------------------------------------------------------------------------------------------
// Threads

void TGetServerForm::startThread(const std::shared_ptr<CNetThread>& thread) {
    // The owner and both handlers must be in place before Resume, since events can follow from
    // then on.
    thread->SetOwner(alive_);
    thread->OnNetEvent = [this](void*, int type, int step, const std::string& t,
                                CNetRequestItem* request) { netEvent(type, step, t, request); };
    // Drops the dialog's reference to the ended thread, found by its address; RunningThreads
    // counts what is left.
    thread->OnTerminate = [this](CNetThread* ended) {
        std::erase_if(threads_, [ended](const auto& t) { return t.get() == ended; });
    };
    // Listed before it runs, so that OnTerminate finds the entry to remove.
    threads_.push_back(thread);
    thread->Resume();
}

// Each thread is detached from the dialog before it is told to end. The closing paths overlap and
// may call this more than once; later calls find an empty list.
void TGetServerForm::stopThreads() {
    for (const auto& t : threads_) {
        t->Detach();
        t->Terminate();
    }
    threads_.clear();
}

// Lines are not kept while the memo is hidden, so code whose lines must be seen shows the memo
// first.
void TGetServerForm::addDetail(const std::string& line) {
    if (DetailsMemo->isVisibleTo(this)) DetailsMemo->appendPlainText(QString::fromStdString(line));
}

void TGetServerForm::RefreshClick() {
    // Only one scan runs at a time. The flag stays set until netEvent receives type 10.
    if (enumerating_) return;
    enumerating_ = true;
    NoteLabel->setText("Getting Network ... just a moment");
    NoteLabel->show();
    setCursor(Qt::WaitCursor);
    std::shared_ptr<CNetThread> thread = CNetThread::Create();
    thread->TypedHosts = Container.UserText;
    CNetRequestItem* r = thread->Requests.Add();
    r->Kind = "network";
    updateButtons();
    startThread(thread);
}

void TGetServerForm::TestClick() {
    const std::string memo = TemplateMemo->toPlainText().toStdString();
    CNetworkContainer copy;
    // The copy lets the test use the present selection and message, saved or not, and leaves the
    // edited file alone.
    copy.Assign(&Container);
    copy.UserText = Container.UserText;
    copy.MessageTemplate = memo;
    // A scratch copy of our own: nothing of another dialog's or the user's is overwritten.
    QTemporaryFile scratch(QDir(QString::fromStdString(platform::programFolder()))
                               .filePath("lantest-XXXXXX.xml"));
    // The folder has to exist before open, which creates the file in it.
    platform::makeFolders(platform::programFolder());
    if (!scratch.open()) {
        ShowPlainBox("The test file could not be written: " + scratch.errorString().toStdString(),
                     "", kBoxOk);
        return;
    }
    const std::string scratchName = scratch.fileName().toStdString();
    // Closed so that Save can write to it by name. QTemporaryFile deletes the file when this
    // method returns.
    scratch.close();
    if (!copy.Save(scratchName)) {
        ShowPlainBox("The test file could not be written: " + scratchName, "", kBoxOk);
        return;
    }
    CNetNotify test(*Notify);
    test.SetTargetFile(scratchName);
    // Shown before the first addDetail, which would otherwise drop its line.
    DetailsMemo->show();
    updateButtons();
    std::shared_ptr<CNetThread> thread = CNetThread::Create();
    // Set here as well as in startThread, so that an event raised during PrepareNetSend would
    // already reach the dialog.
    thread->OnNetEvent = [this](void*, int type, int step, const std::string& t,
                                CNetRequestItem* request) { netEvent(type, step, t, request); };
    thread->SetOwner(alive_);
    if (thread->PrepareNetSend(scratchName, test.FormatMessage()) == 0)
        addDetail("No LAN messages sent nobody selected");
    startThread(thread);
}

void TGetServerForm::DetailsClick() {
    if (DetailsMemo->isVisibleTo(this)) {
        DetailsMemo->hide();
    } else {
        DetailsMemo->show();
        addDetail("Using setup file: " + Notify->TargetFile);
        if (!enumerating_) addDetail("Click the Refresh or Test button to see details");
    }
    updateButtons();
}

void TGetServerForm::DefaultClick() {
    TemplateMemo->setPlainText(QString::fromStdString(defaultTemplate()));
}

// Replaces the model with the scan's tree and keeps the selection where it can. Without a tree the
// present model stays as it is.
void TGetServerForm::takeNetwork(CNetRequestItem* request) {
    CNetEnums* found = request->Tree.get();
    if (!found) return;
    found->RemoveKinds(CNetEnums::kShare);
    Dropped.clear();
    std::vector<CNetEnums*> selected;
    std::vector<CNetEnums*> stack{&Container};
    while (!stack.empty()) {
        CNetEnums* n = stack.back();
        stack.pop_back();
        if (n->State == CNetEnums::kSelected) selected.push_back(n);
        // Children are pushed last to first so that they are popped first to last: A, B, C go on
        // as C, B, A. The dropped names thus come out in tree order.
        for (int i = n->Count() - 1; i >= 0; --i)
            stack.push_back(n->Item(i));
    }
    // Each selected node is looked up in the new tree and marked there; one without a match is
    // remembered by name. This must come before the Assign, as the pointers lead into the old
    // contents of Container.
    for (CNetEnums* n : selected) {
        if (CNetEnums* same = found->FindSame(n))
            same->State = CNetEnums::kSelected;
        else
            Dropped.push_back(n->Name);
    }
    Container.Assign(found);
    // The rows still hold addresses from before the Assign, so they are rebuilt at once.
    fillTree();
    if (!Dropped.empty()) {
        // A selected target that is offline now must not vanish from the file unnoticed.
        std::string names;
        for (const std::string& n : Dropped)
            names += (names.empty() ? "" : ", ") + n;
        const std::string notice =
            "Not found on the network now and no longer selected: " + names;
        DroppedLabel->setText(QString::fromStdString(notice));
        DroppedLabel->show();
        DetailsMemo->show();
        addDetail(notice);
        updateButtons();
    }
}

void TGetServerForm::netEvent(int type, int step, const std::string& t,
                              CNetRequestItem* request) {
    using platform::safeFormat;
    const auto unknownStep = [&] { addDetail(safeFormat("Unknown CNET code %d", step)); };
    // Types 1, 2 and 3 are a send, a name lookup and a scan; in each, step 1 announces the work
    // and step 2 brings its result, where 1 is success. Type 0 is plain text and 10 the end of the
    // work. Types 1 and 2 are ignored without a request, while a type 3 result without one is
    // reported as an unknown code.
    switch (type) {
    case 0: addDetail(t); break;
    case 1:
        if (!request) break;
        if (step == 1) {
            addDetail(safeFormat("Sending message to %s ... just moment", request->Target));
        } else if (step == 2) {
            if (request->Result == 1)
                addDetail(safeFormat("Sent message to %s", request->Target));
            else if (request->Result == 2)
                addDetail(safeFormat("Failed to send message to %s reason %s", request->Target,
                                     request->ResultText));
            else
                addDetail(safeFormat("Unknown result code %d failed to send message to %s reason %s",
                                     request->Result, request->Target, request->ResultText));
        } else {
            unknownStep();
        }
        break;
    case 2:
        if (!request) break;
        if (step == 1) {
            addDetail(safeFormat("Looking up %s", request->Target));
        } else if (step == 2) {
            if (request->Result == 1)
                addDetail(safeFormat("%s name is %s", request->Target, request->ResultText));
            else if (request->Result == 2)
                addDetail(safeFormat("Failed to get name for %s reason %s", request->Target,
                                     request->ResultText));
            else
                addDetail(safeFormat("Unknown result code %d failed get name for %s reason %s",
                                     request->Result, request->Target, request->ResultText));
        } else {
            unknownStep();
        }
        break;
    case 3:
        if (step == 1) {
            addDetail("Getting network ... just a moment");
        } else if (step == 2 && request) {
            if (request->Result == 1) {
                addDetail("Got network");
                takeNetwork(request);
            } else {
                addDetail(safeFormat("Failed get network reason %s", request->ResultText));
            }
        } else {
            unknownStep();
        }
        break;
    case 10:
        // This is the only place that ends the waiting state. It does not look at the scan's
        // result, so a failed scan gives back the button and the cursor too.
        enumerating_ = false;
        unsetCursor();
        NoteLabel->hide();
        updateButtons();
        addDetail("Done");
        break;
    default: addDetail(safeFormat("Unknown CNET message %d", type)); break;
    }
}

// ---------------------------------------------------------------------------------------------
// Closing

void TGetServerForm::OKClick() {
    Container.MessageTemplate = TemplateMemo->toPlainText().toStdString();
    // With a work file set, the notification's target file is not written; the edits are then in
    // the work file only.
    const std::string file = WorkFile.empty() ? Notify->TargetFile : WorkFile;
    if (!Container.Save(file)) {
        // The dialog stays open: nothing the user set is lost, and the caller stores no name.
        ShowPlainBox(platform::safeFormat("The LAN targets could not be saved to \"%s\".",
                                          Notify->TargetFile),
                     "", kBoxOk);
        return;
    }
    accept();
}

void TGetServerForm::closeEvent(QCloseEvent* event) {
    stopThreads();
    QDialog::closeEvent(event);
}

// Accept and reject both end here, so OK and Cancel stop the threads before the dialog closes.
void TGetServerForm::done(int result) {
    stopThreads();
    QDialog::done(result);
}

// =============================================================================================

bool EditLanNotifyTargets(QWidget* owner, int mode, CNetNotify& notification,
                          const std::string& workFile) {
    // An exception counts as Cancel: the caller gets false.
    try {
        auto* form = new TGetServerForm(owner);
        // The form is still read after it closes and is deleted by hand below, so it must not
        // delete itself.
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        form->SetMode(mode);
        form->SetNotify(notification);
        form->WorkFile = workFile;
        if (form->Notify->TargetFile.empty()) {
            std::string name = mode == 1 ? "Ring" : notification.MailboxName;
            // Only letters, digits, "-" and "_" go into the file name: mailbox "Sales 2/East"
            // gives "LANNotifySales2East.xml". The cast is needed because isalnum is undefined for
            // negative char values.
            std::erase_if(name, [](char c) {
                return !(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
            });
            form->Notify->TargetFile = platform::dataWritePath("LANNotify" + name + ".xml");
        }
        const bool ok = ExecModal(form) == QDialog::Accepted;
        // The caller's notification learns the file name only after OK has saved; Cancel leaves it
        // unchanged.
        if (ok) notification.TargetFile = form->Notify->TargetFile;
        delete form;
        return ok;
    } catch (...) {
        return false;
    }
}
