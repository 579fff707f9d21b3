#pragma once

// The fax view window: a list of fax files (one thumbnail each), the pages of the current file
// as a second list, and the chosen page large with zoom, rotation and printing. Files load page
// by page on the platform clock (no nested event loop): a new request cancels the running load.
// A growing fax file can be watched and its new pages appended.

#include "TFaxViewer/faximages.h"
#include "platform/clock.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QToolBar;

namespace faxview {

inline constexpr int FV_Visible = 1;
inline constexpr int FV_ViewFax = 2;
inline constexpr int FV_DeleteFax = 3;
inline constexpr int FV_Closed = 4;

// The entries of one thumbnail list and their thumbnails, owned together so they never part.
class FaxEntryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { EntryRole = Qt::UserRole + 1 };
    explicit FaxEntryModel(int thumbWidth, int thumbHeight, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void append(std::unique_ptr<CImage> entry);
    void removeAt(int row);
    void clear();
    // The entry's thumbnail made again (after a rotation).
    void refresh(int row);
    const CFaxImages& entries() const { return entries_; }
    CImage* entry(int row) const { return entries_.Get(row); }
    int count() const { return entries_.Count(); }
    QSize thumbSize() const { return {thumbWidth_, thumbHeight_}; }

private:
    QImage makeThumb(const CImage& entry) const;
    CFaxImages entries_;
    std::vector<QImage> thumbs_;
    int thumbWidth_;
    int thumbHeight_;
};

class TFaxViewForm : public QWidget {
    Q_OBJECT
public:
    using ViewerEvent =
        std::function<void(int message, int param, const std::string& text, void* ownerData)>;

    explicit TFaxViewForm(QWidget* parent = nullptr);
    ~TFaxViewForm() override;

    // --- Used by the object --------------------------------------------------------------
    // Adds a file to the file list; the first file's pages load. The number of files.
    int AddFile(const std::string& file, const std::string& caption, int id);
    // Loads all pages of the file, the first at once and the rest on the clock; the file's
    // page count (0 for an empty name).
    int ShowFile(const std::string& file);
    // Removes every file-list entry with that ID; the pages of a removed current file go too.
    void RemoveFile(int id);
    // Watches a growing fax file; "" stops, "x" checks the stored name now.
    void MonitorFile(const std::string& file);
    void SetAnchorWindow(std::int64_t window);
    std::int64_t AnchorWindow() const { return anchorWindow_; }
    void SetShowFileList(bool show);
    bool ShowFileList() const { return showFileList_; }
    void SetTitle(const std::string& title);
    const std::string& Title() const { return title_; }
    int PageCount() const;
    void ClearPages();
    // Loads the first page of every "*.tif" of the folder into the page list.
    void LoadFolder(const std::string& folder);

    void SetViewerEvent(ViewerEvent callback, void* ownerData) {
        onViewerEvent_ = std::move(callback);
        ownerData_ = ownerData;
    }
    // Forgets the callback (the owner goes).
    void DetachOwner() {
        onViewerEvent_ = nullptr;
        ownerData_ = nullptr;
    }

    // --- The window's own actions (buttons, clicks) ------------------------------------
    void StopLoad() {
        stopRequested_ = true;
        if (job_) cancelLoad();
    }
    void SelectFile(int index);
    void SelectPage(int index);
    void SetZoom(double percent);
    double Zoom() const;
    bool FitOn() const { return fit_; }
    void ZoomAt(const QPoint& viewPos, bool in);
    void RotateLeft() { rotate(45); }
    void RotateRight() { rotate(-45); }
    // The print of the window: pages first..last (from 1), copies jobs.
    void PrintRange(const std::string& printer, int first, int last, int copies);

    // The print dialog: printer, range and copies; false when cancelled. Tests put theirs in.
    using PrintQuestion = std::function<bool(TFaxViewForm& form, std::string& printer, int& first,
                                             int& last, int& copies)>;
    static void SetPrintQuestion(PrintQuestion question);
    static const PrintQuestion& GetPrintQuestion();

    // --- State, for the object and tests -------------------------------------------------
    bool Loading() const { return job_ != nullptr; }
    bool Closing() const { return closing_; }
    int SelectedPage() const { return selectedPage_; }
    int SelectedFile() const { return selectedFile_; }
    const std::string& CurrentFile() const { return currentFile_; }
    FaxEntryModel& Pages() { return *pages_; }
    FaxEntryModel& Files() { return *files_; }
    // The rectangle and anchor helpers of the "FaxView" position.
    static bool ReadFaxViewRect(QRect& rect);
    static bool WriteFaxViewRect(const QRect& rect);
    void RestoreWindowPos();
    bool SaveWindowPos();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct LoadJob;
    struct Watch;

    void buildControls();
    void placeWindow();
    void updateStatusTexts();
    void showPage(int row);
    void applyViewTransform();
    void rotate(int degrees);
    void printClicked();

    // Loading (faxviewform_load.cpp).
    void cancelLoad();
    void startJob(std::unique_ptr<LoadJob> job, std::int64_t firstDelay);
    void scheduleStep(std::int64_t delay);
    void runStep(std::uint64_t generation);
    void finishLoad();
    void appendPages(const std::string& file, int first, bool restart);
    // Watching (faxviewform_watch.cpp).
    void checkWatchedFile();
    void watchIncomplete();

    // Controls, named as the window's parts.
    QToolBar* toolBar_ = nullptr;
    QWidget* fileListPanel_ = nullptr;
    QListView* fileMultiView_ = nullptr;
    QLabel* fileStatus_ = nullptr;
    QWidget* pagesListPanel_ = nullptr;
    QListView* pagesMultiView_ = nullptr;
    QLabel* pagesStatus_ = nullptr;
    QGraphicsView* imageView_ = nullptr;
    QGraphicsScene* scene_ = nullptr;
    QGraphicsPixmapItem* pageItem_ = nullptr;
    QLabel* statusPanels_[3] = {nullptr, nullptr, nullptr};
    QWidget* stopPanel_ = nullptr;
    QPushButton* abortLoadButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* stopStatus_ = nullptr;

    FaxEntryModel* files_ = nullptr;
    FaxEntryModel* pages_ = nullptr;

    ViewerEvent onViewerEvent_;
    void* ownerData_ = nullptr;
    bool stopRequested_ = false;
    bool closing_ = false;
    bool closeReported_ = false;
    bool showFileList_ = true;
    int selectedFile_ = -1;
    int selectedPage_ = -1;
    std::int64_t anchorWindow_ = 0;
    std::string title_;
    std::string currentFile_;
    double zoom_ = 100;
    bool fit_ = true;

    std::unique_ptr<LoadJob> job_;
    std::uint64_t generation_ = 0;
    platform::TimerHandle stepTimer_ = 0;
    std::unique_ptr<Watch> watch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The window without an object: the first pages of every TIFF file of a folder.
TFaxViewForm* CreateFaxViewer(const std::string& folder, TFaxViewForm::ViewerEvent callback);

// The name after the last slash.
std::string namePartOf(const std::string& file);

// The screen rectangle of an X11 window (a null one elsewhere or when it is gone).
QRect NativeWindowRect(std::int64_t window);

} // namespace faxview
