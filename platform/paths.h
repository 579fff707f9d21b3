#pragma once

// Where the system's files are: the program folder (the user's data), the shipped resource
// folder, and the folder of the executables. A name is looked up in the program folder first,
// then in the resource folder; every write goes to the program folder.

#include <string>
#include <string_view>

namespace platform {

// $DOVRIN_HOME, else $XDG_DATA_HOME/dovrin, else ~/.local/share/dovrin; created owner-only.
std::string programFolder();
// The folder of the running executable (sibling programs are started from it).
std::string executableFolder();
// $DOVRIN_RESOURCES, else <prefix>/share/dovrin beside the installed program, else the
// resources/ folder of the source tree this build came from.
std::string resourceFolder();

// A stored name with "\" separators in the form used on disk.
std::string diskPath(std::string_view name);
// Joins a folder and a relative name (either separator) with one "/".
std::string joinPath(std::string_view folder, std::string_view name);

// The file to read for a relative name: the program folder's copy when there is one, else the
// shipped one, else the program folder's path (where it would be written).
std::string findDataFile(std::string_view name);
// The program folder's path for a relative name, with its parent folders created.
std::string dataWritePath(std::string_view name);

// Creates a folder and its missing parents with the given mode; true when it exists after.
bool makeFolders(const std::string& path, unsigned mode = 0700);

// How writeFileReplacing ended: error 0 when the file was replaced, else the errno of the step
// that failed ("create temporary file", "chmod", "write", "flush", "close", "rename").
struct FileWriteResult {
    int error = 0;
    const char* step = "";
    explicit operator bool() const { return error == 0; }
};
// Writes a whole file through a temporary file beside it (".<name>.XXXXXX") that is given the
// mode, flushed to the disk and renamed over the name. A failure at any step leaves the old file
// as it was and no temporary file behind.
FileWriteResult writeFileReplacing(const std::string& path, std::string_view data,
                                   unsigned mode = 0600);

} // namespace platform
