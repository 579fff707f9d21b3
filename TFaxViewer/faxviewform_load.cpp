// Loading pages: a whole file, a folder's first pages, or pages appended to a growing file.
// One page per step on the platform clock; a new request cancels the running load by its
// generation, so a step never runs against lists another request changed.

#include "TFaxViewer/faxviewform_p.h"

#include <QGraphicsPixmapItem>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <fmt/format.h>

namespace faxview {

// Fills the page list and the file list. ShowFile, LoadFolder and appendPages set up a LoadJob,
// and startJob puts it on the clock; runStep then reads one entry, appends it and schedules its
// successor until finishLoad drops the job. ShowFile reads its first page directly, so something
// is on screen before the clock runs. The steps share job_, stepTimer_ and generation_: cancelling
// raises the generation before the cleanup, so a step scheduled earlier finds a different number
// and returns.
void TFaxViewForm::cancelLoad() {
    ++generation_;
    if (stepTimer_) platform::clock().cancel(stepTimer_);
    stepTimer_ = 0;
    if (job_) finishLoad();
}

// Ends a load however it came to its end: complete, stopped, cancelled or failed. It destroys the
// job, so a caller holding a reference to it, as runStep does, must return right after. Pages
// already appended stay in the list.
void TFaxViewForm::finishLoad() {
    if (stepTimer_) platform::clock().cancel(stepTimer_);
    stepTimer_ = 0;
    job_.reset();
    stopPanel_->hide();
    statusPanels_[2]->clear();
    updateStatusTexts();
}

void TFaxViewForm::scheduleStep(std::int64_t delay) {
    const std::uint64_t generation = generation_;
    std::weak_ptr<bool> alive = alive_;
    // The generation is captured by value, to be compared with the member when the step runs. The
    // weak pointer is tested before any member is touched, because the window may be destroyed
    // while the step is waiting.
    stepTimer_ = platform::clock().schedule(delay, [this, alive, generation] {
        if (alive.expired()) return;
        // This timer has fired, so its handle is forgotten before the step can finish the load and
        // try to cancel it.
        stepTimer_ = 0;
        runStep(generation);
    });
}

// Expects that no other load is running; callers cancel it or return first. Clearing the stop
// request keeps an earlier stop from ending this job at its first step.
void TFaxViewForm::startJob(std::unique_ptr<LoadJob> job, std::int64_t firstDelay) {
    job_ = std::move(job);
    stopRequested_ = false;
    scheduleStep(firstDelay);
}

int TFaxViewForm::ShowFile(const std::string& file) {
    if (file.empty()) return 0;
    cancelLoad();
    selectedFile_ = -1;
    selectedPage_ = -1;
    pages_->clear();
    pageItem_->setPixmap(QPixmap());
    currentFile_ = file;
    stopRequested_ = false;

    auto first = std::make_unique<CImage>();
    first->LoadPage(file, 0);
    // The page count comes with the first page, so it is taken before the entry moves into the
    // list.
    const int count = first->PageCount;
    first->ID = 0;
    first->Caption = "Page 1";
    pages_->append(std::move(first));
    showPage(0);
    if (count > 1) {
        auto job = std::make_unique<LoadJob>();
        job->kind = LoadJob::Kind::File;
        job->file = file;
        // Pages count from 0 here and from 1 in the texts: next = 1 is "Page 2", as page 0 is
        // already in the list.
        job->next = 1;
        job->count = count;
        job->interval = 100;
        stopStatus_->setText(QString::fromStdString(fmt::format("Loading Page 2 of {}", count)));
        progress_->setValue(100 / count);
        stopPanel_->setVisible(count > 3);
        startJob(std::move(job), 100);
    }
    updateStatusTexts();
    // The list holds just the first page at this point, so a file of 5 pages returns 5 while 4 are
    // still to load.
    return std::max(count, pages_->count());
}

// Each file found becomes one entry, its first page, captioned with the file's name. An empty
// folder name still cancels the load and clears the list. With delay 0 the first file is also read
// from the clock, after this returns.
void TFaxViewForm::LoadFolder(const std::string& folder) {
    cancelLoad();
    pages_->clear();
    selectedPage_ = -1;
    pageItem_->setPixmap(QPixmap());
    if (folder.empty()) return;
    QDir dir(QString::fromStdString(folder));
    auto job = std::make_unique<LoadJob>();
    job->kind = LoadJob::Kind::Folder;
    for (const QFileInfo& f :
         dir.entryInfoList({"*.tif", "*.TIF", "*.tiff"}, QDir::Files, QDir::Name))
        job->files.push_back(f.absoluteFilePath().toStdString());
    job->count = static_cast<int>(job->files.size());
    job->interval = 100;
    if (job->count == 0) {
        updateStatusTexts();
        return;
    }
    stopPanel_->show();
    startJob(std::move(job), 0);
}

// Takes the 0-based page to start from. With restart the list is emptied and a running load
// cancelled; without it a running load wins and the call does nothing, since that load is still
// changing the page count that first was taken from.
void TFaxViewForm::appendPages(const std::string& file, int first, bool restart) {
    if (restart) {
        cancelLoad();
        pages_->clear();
        selectedPage_ = -1;
        pageItem_->setPixmap(QPixmap());
    } else if (job_) {
        return;
    }
    currentFile_ = file;
    auto job = std::make_unique<LoadJob>();
    job->kind = LoadJob::Kind::Append;
    job->file = file;
    job->next = first;
    job->count = std::max(0, TiffPageCount(file));
    job->interval = 200;
    // Nothing new to read: with 3 pages listed, first is 3, and a file still counting 3 pages ends
    // here without a job.
    if (job->next >= job->count) return;
    startJob(std::move(job), 0);
}

void TFaxViewForm::runStep(std::uint64_t generation) {
    if (generation != generation_ || !job_) return;
    LoadJob& job = *job_;
    // Stop and close are noticed here, between pages; a page being read is always completed.
    if (stopRequested_ || closing_ || job.next >= job.count) {
        finishLoad();
        return;
    }
    const int i = job.next;
    auto entry = std::make_unique<CImage>();
    if (job.kind == LoadJob::Kind::Folder) {
        entry->LoadPage(job.files[static_cast<std::size_t>(i)], 0);
        entry->Caption = entry->NamePart;
    } else {
        const bool read = entry->LoadPage(job.file, i);
        // The watcher has already stored the present file size, so without the incomplete mark a
        // file that stopped growing would not be tried again. The failed page is not appended, so
        // the next look starts from the same page number.
        if (!read && job.kind == LoadJob::Kind::Append) {
            // Still being written: the next check reads it again.
            if (watch_) watchIncomplete();
            finishLoad();
            return;
        }
        entry->Caption = fmt::format("Page {}", i + 1);
        if (i == 0 && job.kind == LoadJob::Kind::Append) {
            // The file may have grown since appendPages counted it, so the count can rise here but
            // not fall.
            job.count = std::max(job.count, entry->PageCount);
            stopPanel_->setVisible(job.count > 3);
        }
    }
    entry->ID = 0;
    pages_->append(std::move(entry));
    // Only the first entry of an empty list is shown by itself; later ones leave the user's chosen
    // page alone.
    if (pages_->count() == 1) showPage(0);
    job.next = i + 1;
    if (job.next >= job.count) {
        finishLoad();
        return;
    }
    stopStatus_->setText(
        QString::fromStdString(fmt::format("Loading Page {} of {}", job.next + 1, job.count)));
    // With 2 of 4 pages read this gives 50, while the text names page 3 as the one loading.
    progress_->setValue(job.next * 100 / job.count);
    statusPanels_[2]->setText(stopStatus_->text());
    updateStatusTexts();
    scheduleStep(job.interval);
}

} // namespace faxview

namespace faxview {

int TFaxViewForm::AddFile(const std::string& file, const std::string& caption, int id) {
    auto entry = std::make_unique<CImage>();
    entry->LoadPage(file, 0);
    entry->ID = id;
    entry->Caption = caption.empty() ? entry->NamePart : caption;
    files_->append(std::move(entry));
    if (files_->count() == 1) SelectFile(0);
    updateStatusTexts();
    return files_->count();
}

void TFaxViewForm::RemoveFile(int id) {
    // Runs from the end, so a removal does not shift the rows still to be checked, and several
    // entries with the same ID all go.
    for (int row = files_->count() - 1; row >= 0; --row) {
        if (files_->entry(row)->ID != id) continue;
        if (row == selectedFile_) {
            ClearPages();
            currentFile_.clear();
            selectedFile_ = -1;
        } else if (row < selectedFile_) {
            // The selected entry moves up with the removal: with row 3 selected, removing row 1
            // makes it row 2.
            --selectedFile_;
        }
        files_->removeAt(row);
    }
    updateStatusTexts();
}

} // namespace faxview
