#pragma once

// The editor of texts that the program plays or speaks: greetings, prompts, notification texts.
// Such a text mixes words to be spoken, tags replaced at play time and names of wave or text
// files, with "++" between the pieces. The editor lists the tags, previews the text with its
// tags filled in (highlighting each word while it is spoken), finds and replaces, inserts file
// names, opens a wave file named in the text in the recorder, and gives the text back as one
// line. A play-only mode shows a text read-only for listening.

#include "platform/clock.h"

#include <QDialog>
#include <QIcon>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CPlayAudio;
class CTagList;
class QAction;
class QFileDialog;
class QLineEdit;
class QMenu;
class QMenuBar;
class QMimeData;
class QPushButton;
class QTextEdit;
class QToolBar;
class QToolButton;
class QTreeWidget;
class TSAPIX;

// The once-only message of the main window (TelephonyHooks::appMessageOnce): a remembered
// answer for the key is returned at once, otherwise the text is shown and its answer returned
// (1 = OK). Without the hook the text is shown in the program's message box with OK and Cancel.
int ShowAppMessageOnce(const std::string& key, const std::string& text, unsigned flags);

// The find and replace dialogs: small, modeless, with the text to find (and the replacement).
class TFindDialog : public QDialog {
    Q_OBJECT
public:
    TFindDialog(bool replace, QWidget* parent);
    std::string FindText() const;
    std::string ReplaceText() const;

    QLineEdit* FindEdit = nullptr;
    QLineEdit* ReplaceEdit = nullptr; // null in the find dialog
    QPushButton* ActionButton = nullptr;
    // Called for the action button ("Find Next" or "Replace").
    std::function<void()> OnAction;
};

class TEditTextForm : public QDialog {
    Q_OBJECT
public:
    static constexpr std::int64_t kSetTextMs = 20000;
    static constexpr int kDefaultWidth = 480;
    static constexpr int kDefaultHeight = 300;

    explicit TEditTextForm(QWidget* parent = nullptr);
    ~TEditTextForm() override;

    // --- Fields, set before showing
    bool RepeatQuestion = false; // "Play or Say" offers once to make the text repeat
    bool Asked = false;
    bool PlayOnly = false;
    int SpeakAllPosition = 0; // 1-based position of the next tag of "Speak All"; 0 = off
    int WordIndex = -1;       // the word being spoken; -1 = not found
    std::string Text;         // the text given to the editor
    std::optional<std::string> SavedText;
    std::string ReferenceText;
    TSAPIX* Speech = nullptr; // not owned, may be null
    CTagList* Tags = nullptr; // not owned, may be null

    // The editor's text as one line: each line break becomes one blank.
    static std::string OneLineText(const TEditTextForm* form);
    static std::string LineBreaksToBlanks(const std::string& text);

    // The file name that a text holds where the cursor (a character position) lies before its
    // extension: a "\\" or drive (":\") path, or a word holding "/", up to its first ".wav" or,
    // without one, ".txt"; "" when there is none or it holds a character not allowed in names.
    static std::string FileNameAt(const std::string& text, int cursor);
    // Inserts the name at the cursor as a piece of its own, with "++" where one is missing.
    void InsertFileName(const std::string& name);

    // --- Preview
    bool Speak(const std::string& text);
    bool StopSpeaking();
    void OnSpeakDone();
    // A speech event of the player: 9999 (text about to be spoken), 16 (word boundary), 2 (end).
    void SpeechEvent(int event, const std::string& text);
    CPlayAudio* Player() const { return m_pPlayer.get(); }
    bool SpeakButtonShowsStop() const { return m_bStopPicture; }

    // --- Handlers
    void FormShow();
    void FormClose();
    void OKButtonClick();
    void HelpButtonClick();
    void FindDialog1Find();
    void ReplaceDialog1Replace();
    void Find1Click();
    void Replace1Click();
    bool Memo1DragOver(const QMimeData* data) const;
    void Memo1DragDrop(const QMimeData* data);
    void CopyMenuClick();
    void PopupMenu1Popup();
    void CutMenuClick();
    void Copy1MenuClick();
    void PasteMenuClick();
    void SelectAllMenuClick();
    void Speak1Click();
    void SpeakAllMenuClick();
    void MemoMenuPopup();
    void EditWaveFileMenuClick();
    void PlaySelectedMenuClick();
    void TagsMenuClick();
    void DynamicHighlightingMenuClick();
    void SetTextTimerTimer();
    void UseDefault1Click();
    void InsertIntoText1Click();
    void PlaySayMenuClick();
    void ProVoicesButtonClick();
    // Files dropped from the desktop: the first one is inserted at the end of the text.
    void FilesDropped(const std::vector<std::string>& files);

    // --- Controls, named as objectName
    QMenuBar* MainMenu = nullptr;
    QMenu* File1 = nullptr;
    QMenu* View1 = nullptr;
    QMenu* Text1 = nullptr;
    QMenu* Search1 = nullptr;
    QAction* InsertIntoText1 = nullptr;
    QAction* TagsMenu = nullptr;
    QAction* DynamicHighlightingMenu = nullptr;
    QAction* PlaySayMenu = nullptr;
    QAction* UseDefault1 = nullptr;
    QAction* Find1 = nullptr;
    QAction* Replace1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolButton* BrowseFileButton = nullptr;
    QToolButton* TagsButton = nullptr;
    QToolButton* SpeakButton = nullptr;
    QToolButton* DefaultButton = nullptr;
    QToolButton* ProVoicesButton = nullptr;
    QTreeWidget* TagsListView = nullptr;
    QTextEdit* Memo1 = nullptr;
    QWidget* Panel = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* CopyMenu = nullptr;
    QAction* Speak1 = nullptr;
    QAction* SpeakAllMenu = nullptr;
    QMenu* MemoMenu = nullptr;
    QAction* CutMenu = nullptr;
    QAction* Copy1Menu = nullptr;
    QAction* PasteMenu = nullptr;
    QAction* SelectAllMenu = nullptr;
    QAction* InsertFile2 = nullptr;
    QAction* PlaySelectedMenu = nullptr;
    QAction* EditWaveFileMenu = nullptr;
    TFindDialog* FindDialog1 = nullptr;
    TFindDialog* ReplaceDialog1 = nullptr;
    QFileDialog* OpenDialog = nullptr;
    platform::Timer SetTextTimer;

    // The tool bar entry of a tool button (its visibility is the entry's).
    QAction* ToolBarEntry(QToolButton* button) const;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeControls();
    void loadPlacement();
    void savePlacement();
    bool startPreview(const std::string& text, bool fromSpeakAll);
    void stopPlayer();
    void speakNextTag();
    void setSpeakPicture(bool stop);
    void insertAtCursor(const std::string& piece);
    std::string memoText() const;
    std::string selectedTagName() const;

    std::unique_ptr<CPlayAudio> m_pPlayer;
    QAction* m_TagsSeparator = nullptr;
    QAction* m_BrowseEntry = nullptr;
    QAction* m_TagsEntry = nullptr;
    QAction* m_SpeakEntry = nullptr;
    QAction* m_DefaultEntry = nullptr;
    QAction* m_ProVoicesEntry = nullptr;
    std::string m_EditWaveFile;
    bool m_bStopPicture = false;
    QIcon m_PlayIcon;
    QIcon m_StopIcon;
    bool shownOnce_ = false;
    bool closed_ = false;
};

// The modal editor. text: the text, or the name of a ".txt" file whose content is edited;
// result: in, the mode ("playonly" for listening only); out, after OK, the edited text as one
// line, or the file's name when a ".txt" file was edited (and written). 1 when the user
// accepted, else 0 (result unchanged).
int EditText(const std::string& text, CTagList* tags, TSAPIX* speech, std::string& result);
