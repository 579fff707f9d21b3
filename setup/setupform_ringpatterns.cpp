// The setup dialog's distinctive-ring tab: the ring pattern list and training with the main
// window's line.

#include "setup/setupform.h"

#include "foundation/gui/formkit.h"
#include "foundation/gui/msgbox.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "setup/editors.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// Builds the tab's controls and keeps each ring pattern as a record held by its list item, so
// adding, editing, training and deleting change the items, and the pattern file is written only at
// OK. After a change to a record, RefreshPatternList derives the visible columns from it again.
// Training runs across calls: TrainClick marks an item and asks for a line reset,
// ShowTrainingState reports whether the line is ready, and OnTrainingDone copies the measured
// intervals into the marked item. TrainingItem and Training carry that state between the calls, so
// deleting an item must clear them when it is the marked one.
constexpr int kRecordRole = Qt::UserRole + 1;
constexpr int kStateRole = Qt::UserRole + 2;

// Each item owns its record.
struct OwnedPattern {
    RingPattern record;
};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// The tab must already have a QVBoxLayout, because the cast below is unchecked. The sliders set
// here bound what is stored at OK: 2 to 10 seconds and 5 to 30 percent.
void TSetup::buildDistinctiveRing() {
    QWidget* t = DistinctiveRingTab;
    auto* box = static_cast<QVBoxLayout*>(t->layout());
    DRingCheckBox = new QCheckBox("Yes enable distinctive ring", t);
    DRingCheckBox->setObjectName("DRingCheckBox");
    box->addWidget(DRingCheckBox);
    // Switching it on with no patterns starts with a new one.
    connect(DRingCheckBox, &QCheckBox::clicked, this, [this](bool on) {
        // The clicked signal fires for the user's clicks but not for setChecked, so setting the
        // box from code never opens the pattern editor. If the user cancels the new pattern, the
        // box stays checked until collectValues clears it for the empty list.
        if (on && PatternListView->topLevelItemCount() == 0) AddPatternClick();
    });
    PatternListView = new QTreeWidget(t);
    PatternListView->setObjectName("PatternListView");
    PatternListView->setHeaderLabels({"Pattern Name", "Pattern", "Mailbox"});
    PatternListView->setRootIsDecorated(false);
    PatternListView->setContextMenuPolicy(Qt::ActionsContextMenu);
    box->addWidget(PatternListView);
    AddPatternAction = new QAction("Add", PatternListView);
    AddPatternAction->setObjectName("AddPatternAction");
    TrainAction = new QAction("Train", PatternListView);
    TrainAction->setObjectName("TrainAction");
    PropertiesAction = new QAction("Properties", PatternListView);
    PropertiesAction->setObjectName("PropertiesAction");
    DeletePatternAction = new QAction("Delete", PatternListView);
    DeletePatternAction->setObjectName("DeletePatternAction");
    PatternListView->addActions(
        {AddPatternAction, TrainAction, PropertiesAction, DeletePatternAction});
    // Adding is where it is seen too: the list is empty until the first pattern.
    auto* addButton = new QToolButton(t);
    addButton->setObjectName("AddPatternButton");
    addButton->setDefaultAction(AddPatternAction);
    addButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(addButton);
    addRow->addStretch(1);
    box->addLayout(addRow);
    connect(AddPatternAction, &QAction::triggered, this, &TSetup::AddPatternClick);
    connect(TrainAction, &QAction::triggered, this, &TSetup::TrainClick);
    connect(PropertiesAction, &QAction::triggered, this, &TSetup::PropertiesClick);
    connect(DeletePatternAction, &QAction::triggered, this, &TSetup::DeletePatternClick);
    auto selection = [this] {
        const bool any = PatternListView->currentItem() != nullptr;
        TrainAction->setEnabled(any);
        PropertiesAction->setEnabled(any);
        DeletePatternAction->setEnabled(any);
    };
    connect(PatternListView, &QTreeWidget::currentItemChanged, this, selection);
    // Run once by hand, since no change signal has come yet and the three item actions must start
    // disabled.
    selection();

    BlockLengthTrackBar = new QSlider(Qt::Horizontal, t);
    BlockLengthTrackBar->setObjectName("BlockLengthTrackBar");
    BlockLengthTrackBar->setRange(2, 10);
    BlockLengthLabel = formkit::valueLabel("BlockLengthLabel", t);
    VarianceTrackBar = new QSlider(Qt::Horizontal, t);
    VarianceTrackBar->setObjectName("VarianceTrackBar");
    VarianceTrackBar->setRange(5, 30);
    VarianceLabel = formkit::valueLabel("VarianceLabel", t);
    box->addLayout(formkit::fieldRow(new QLabel("Ring block length (seconds)", t),
                                     BlockLengthTrackBar, BlockLengthLabel));
    box->addLayout(
        formkit::fieldRow(new QLabel("Variance (percent)", t), VarianceTrackBar, VarianceLabel));
    connect(BlockLengthTrackBar, &QSlider::valueChanged, this,
            [this](int v) { BlockLengthLabel->setText(QString::number(v)); });
    connect(VarianceTrackBar, &QSlider::valueChanged, this,
            [this](int v) { VarianceLabel->setText(QString::number(v)); });
    TrainingLabel = formkit::valueLabel("TrainingLabel", t);
    TrainingLabel->setWordWrap(true);
    TrainingLabel->hide();
    box->addWidget(TrainingLabel);
}

// The pointer leads into the record the item owns, so edits through it reach the list directly. It
// stays valid after the local shared pointer goes, because the item's data holds another
// reference, but not after the item is deleted. A null item gives null, which callers rely on.
RingPattern* TSetup::PatternOf(QTreeWidgetItem* item) {
    if (!item) return nullptr;
    auto owned = item->data(0, kRecordRole).value<std::shared_ptr<OwnedPattern>>();
    return owned ? &owned->record : nullptr;
}

void TSetup::loadRingPatterns() {
    PatternListView->clear();
    std::string error;
    const std::vector<RingPattern> patterns = ReadRingPatterns(RingPatternsPath(), &error);
    // A read error is shown but does not stop the load; whatever patterns were returned are still
    // listed.
    if (!error.empty())
        ShowMsgBox("Open RingPatterns.dat error\rReason: " + error, 0, "OK", MsgBoxDefault::Ok, "");
    for (const RingPattern& p : patterns)
        AddPatternItem(p);
}

QTreeWidgetItem* TSetup::AddPatternItem(const RingPattern& record) {
    auto* item = new QTreeWidgetItem;
    auto owned = std::make_shared<OwnedPattern>();
    owned->record = record;
    item->setData(0, kRecordRole, QVariant::fromValue(owned));
    // Inserting at the top reverses the file's order: patterns A, B, C are listed as C, B, A.
    // patternsBottomUp reads from the bottom and so restores A, B, C when saving.
    PatternListView->insertTopLevelItem(0, item);
    RefreshPatternList();
    return item;
}

// Not only display: it also switches off untrained records, which is why OkButtonClick calls it
// before the patterns are written.
void TSetup::RefreshPatternList() {
    for (int i = 0; i < PatternListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = PatternListView->topLevelItem(i);
        RingPattern* p = PatternOf(item);
        if (!p) continue;
        item->setText(0, q(RingPatternName(*p)));
        // A zero first interval marks a pattern as untrained. Intervals 2, 4 and 0 show as
        // "2-4-0", while 0 in the first place shows the training hint whatever the others hold.
        if (p->Interval1 != 0) {
            item->setText(
                1, QString("%1-%2-%3").arg(p->Interval1).arg(p->Interval2).arg(p->Interval3));
        } else {
            item->setText(1, "Needs Training");
            p->Enabled = 0;
        }
        const CMailBoxNode* mailbox =
            Mailboxes ? Mailboxes->FindByGUID(RingPatternMailbox(*p)) : nullptr;
        item->setText(2, mailbox ? q(mailbox->Name) : QString("???"));
        // The state is 0 for an enabled pattern and 1 for a disabled one, read after the untrained
        // case above may have cleared Enabled.
        item->setData(0, kStateRole, p->Enabled ? 0 : 1);
    }
}

// The editor works on a copy, so a cancelled edit leaves the record untouched. False also covers a
// null item and an editor that is not installed.
bool TSetup::EditRingPattern(QTreeWidgetItem* item) {
    RingPattern* p = PatternOf(item);
    const auto& edit = setupEditors().EditRingPattern;
    if (!p || !edit) return false;
    CMailBoxNodes none;
    RingPattern copy = *p;
    if (!edit(this, copy, Mailboxes ? *Mailboxes : none)) return false;
    *p = copy;
    RefreshPatternList();
    return true;
}

void TSetup::AddPatternClick() {
    RingPattern record = EmptyRingPattern();
    // The count is taken before the insertion, so with two patterns listed the new one is offered
    // as "Pattern 3".
    SetRingPatternName(record,
                       "Pattern " + std::to_string(PatternListView->topLevelItemCount() + 1));
    record.Enabled = 1;
    QTreeWidgetItem* item = AddPatternItem(record);
    // The item is already in the list while its editor is open, so a cancelled edit has to take it
    // out again; deleting a tree item also removes it from its tree.
    if (!EditRingPattern(item)) {
        delete item;
        RefreshPatternList();
        return;
    }
    if (ShowMsgBox("Do you want to train this pattern now?", 0, "Yes", MsgBoxDefault::Cancel,
                   "No") == MsgBoxResult::Ok) {
        // TrainClick works on the current item, so the new one must be selected first.
        PatternListView->setCurrentItem(item);
        TrainClick();
    }
}

void TSetup::PropertiesClick() {
    EditRingPattern(PatternListView->currentItem());
}

void TSetup::DeletePatternClick() {
    QTreeWidgetItem* item = PatternListView->currentItem();
    if (!item) return;
    // Without this, a later training callback would use a deleted item. With TrainingItem null,
    // PatternOf returns null and the measured result is dropped.
    if (item == TrainingItem) {
        TrainingItem = nullptr;
        Training = false;
    }
    delete item;
}

void TSetup::TrainClick() {
    QTreeWidgetItem* item = PatternListView->currentItem();
    if (!item) return;
    // The item and the flag are set before the line reset, so they are in place for anything the
    // reset sets off.
    TrainingItem = item;
    Training = true;
    TrainingLabel->setText("Setting up to train... wait just a moment.");
    TrainingLabel->show();
    speak(TrainingLabel->text().toStdString());
    if (ResetLine) ResetLine(0, 0, Owner);
}

// Reads the slider as it stands, so training uses a length the user has changed but not yet
// stored.
int TSetup::RingBlockLength() const {
    return BlockLengthTrackBar->value();
}

void TSetup::ShowTrainingState(bool ready, const std::string& reason) {
    if (ready) {
        const RingPattern* p = PatternOf(TrainingItem);
        TrainingLabel->setText(q("Ready to train  " + (p ? RingPatternName(*p) : std::string()) +
                                 ". Call and make this ring pattern happen."));
        TrainingLabel->show();
        speak(TrainingLabel->text().toStdString());
    } else {
        // Ends the training but leaves the record and its earlier intervals as they were.
        Training = false;
        TrainingLabel->setText(q("Can't train reason: " + reason));
    }
}

void TSetup::OnTrainingDone(const RingPattern& measured) {
    Training = false;
    if (RingPattern* p = PatternOf(TrainingItem)) {
        p->Interval1 = measured.Interval1;
        p->Interval2 = measured.Interval2;
        p->Interval3 = measured.Interval3;
        // Set before the refresh, which clears it again if the measured first interval is 0.
        p->Enabled = 1;
    }
    DRingCheckBox->setEnabled(true);
    RefreshPatternList();
    TrainingLabel->setText(
        measured.Interval2 != 0
            ? "Training done. Sample looks good, let's go with it."
            : "Training done, but there is only one sample in the pattern. You should have at "
              "least two. Try again or increase the block length by a second. It's also possible "
              "your modem will not handle distinctive ring.");
    TrainingLabel->show();
    speak(TrainingLabel->text().toStdString());
    QApplication::beep();
}
