#pragma once

// The window's load and watch state, shared by its source files.

#include "TFaxViewer/faxviewform.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace faxview {

struct TFaxViewForm::LoadJob {
    enum class Kind { File, Folder, Append } kind = Kind::File;
    std::string file;
    std::vector<std::string> files;
    int next = 0;
    int count = 0;
    std::int64_t interval = 100;
};

struct TFaxViewForm::Watch {
    bool on = false;
    std::int64_t lastSize = 0;
    std::string file;
    QByteArray firstPage;
    bool incomplete = false;
    platform::Timer timer;
};

} // namespace faxview
