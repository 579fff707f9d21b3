#include "setup/editors.h"

#include <QFile>

#include <cstdio>

SetupEditors& setupEditors() {
    static SetupEditors editors;
    return editors;
}

PendingFiles::~PendingFiles() {
    Discard();
}

QString PendingFiles::WorkFileFor(const QString& target) {
    auto found = files_.find(target);
    if (found != files_.end()) return found->second;
    const QString work = target + ".pending";
    QFile::remove(work);
    files_.emplace(target, work);
    return work;
}

bool PendingFiles::Commit(QString* failed) {
    bool all = true;
    for (const auto& [target, work] : files_) {
        if (!QFile::exists(work)) continue; // the editor was cancelled
        // rename() replaces the target in one step: a reader sees the old file or the new one.
        if (std::rename(QFile::encodeName(work).constData(),
                        QFile::encodeName(target).constData()) != 0) {
            if (all && failed) *failed = target;
            all = false;
            QFile::remove(work);
        }
    }
    files_.clear();
    return all;
}

void PendingFiles::Discard() {
    for (const auto& [target, work] : files_)
        QFile::remove(work);
    files_.clear();
}
