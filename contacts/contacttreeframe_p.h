#pragma once

// What the phone book frame's sources share.

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace contactframe {

inline QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The identifiers of a drag of entry rows.
std::vector<std::string> idsOf(const QByteArray& data);

// Marks the frame's own changes of the store, which it does not refill on.
class OwnChange {
public:
    explicit OwnChange(int& depth) : depth_(depth) { ++depth_; }
    ~OwnChange() { --depth_; }
    OwnChange(const OwnChange&) = delete;
    OwnChange& operator=(const OwnChange&) = delete;

private:
    int& depth_;
};

} // namespace contactframe
