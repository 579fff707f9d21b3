/*
 * Loads and stores ring patterns as raw memory images of the RingPattern struct, so its layout is
 * the file format. Reading collects whole records in file order, and writing replaces the complete
 * file, so a change to one pattern means reading all, editing the list and writing it back.
 */
#include "telephony/ringpattern.h"

#include "foundation/core/regsetup.h"
#include "foundation/core/tfile.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>

RingPattern EmptyRingPattern() {
    RingPattern p;
    // Clears every byte, so unused text bytes reach the file as zeros.
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    return p;
}

std::string RingPatternName(const RingPattern& pattern) {
    return RecordText(pattern.Name);
}

std::string RingPatternMailbox(const RingPattern& pattern) {
    return RecordText(pattern.MailboxGUID);
}

void SetRingPatternName(RingPattern& pattern, std::string_view name) {
    // Text from the first NUL on is dropped; without a NUL, find gives npos and substr keeps
    // everything.
    SetRecordText(pattern.Name, name.substr(0, name.find('\0')));
}

void SetRingPatternMailbox(RingPattern& pattern, std::string_view guid) {
    SetRecordText(pattern.MailboxGUID, guid.substr(0, guid.find('\0')));
}

std::string RingPatternsPath() {
    return CTFile().AppFolder() + kRingPatternsFile;
}

std::vector<RingPattern> ReadRingPatterns(const std::string& path, std::string* error) {
    std::vector<RingPattern> out;
    QFile file(QString::fromStdString(path));
    if (!file.exists()) return out;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString().toStdString();
        return out;
    }
    for (;;) {
        RingPattern p = EmptyRingPattern();
        qint64 n = file.read(reinterpret_cast<char*>(&p), sizeof p);
        // A read error gives -1 and ends the loop as well. A file of 700 bytes yields two records
        // of 324; the last 52 bytes are dropped.
        if (n < static_cast<qint64>(sizeof p)) break; // the end, or a short tail that is dropped
        out.push_back(p);
    }
    return out;
}

bool WriteRingPatterns(const std::string& path, const std::vector<RingPattern>& patterns,
                       std::string* error) {
    const QString name = QString::fromStdString(path);
    if (patterns.empty()) {
        // A file that is already missing counts as success.
        if (!QFile::exists(name) || QFile::remove(name)) return true;
        if (error) *error = "Can't delete " + path;
        return false;
    }
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString().toStdString();
        return false;
    }
    const auto bytes = static_cast<qint64>(patterns.size() * sizeof(RingPattern));
    // A short write skips commit(), so the old file is not replaced.
    if (file.write(reinterpret_cast<const char*>(patterns.data()), bytes) != bytes ||
        !file.commit()) {
        if (error) *error = file.errorString().toStdString();
        file.cancelWriting();
        return false;
    }
    // Follows commit(), when the name refers to the new file.
    QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}
