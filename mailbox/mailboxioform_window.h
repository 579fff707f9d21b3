#pragma once

// The controls of the messenger's window (private to the messenger's sources).

#include "mailbox/mailboxioform.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <map>

class QCloseEvent;

// The top-level window; a close by the user goes to the messenger's close.
class MessengerWindow : public QWidget {
public:
    MessengerWindow();
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override;
};

struct TMailBoxIOForm::Controls {
    MessengerWindow* form = nullptr;
    QLabel* NameLabel = nullptr;
    QLabel* NumberLabel = nullptr;
    QWidget* TreeArea = nullptr; // the tree and tools area
    QTreeWidget* TreeView1 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* KeypadTab = nullptr;
    QSlider* SensitivityTrackBar = nullptr;
    QLabel* SilencePositionLabel = nullptr;
    QComboBox* SilenceTimoutComboBox = nullptr;
    QWidget* Panel3 = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* StopButton = nullptr;
    QPushButton* IsFaxButton = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* ViewFaxButton = nullptr;
    QPushButton* ShowToolsButton = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusBar1Panel1 = nullptr;
    QLabel* StatusBar1Panel2 = nullptr;
    QStatusBar* StatusBar2 = nullptr;
    QLabel* StatusBar2Panel1 = nullptr;
    std::map<const CTreeNode*, QTreeWidgetItem*> items;
};
