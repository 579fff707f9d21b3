#pragma once

// The one file class: one open file at a time, whole-file, folder and path helpers. Every failure
// is kept in the object as a code and a text naming the step; with ShowErrors set it is also
// shown in a box. Stored paths may use "\" as a separator; every operation that touches the disk
// reads it as "/", and the path helpers give "/" paths.

#include "foundation/core/datetime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class QMimeData;

// Flags of CTFile::Open.
enum TFileOpenFlags : int {
    kFileRead = 1,      // must exist
    kFileWrite = 2,     // opened or created
    kFileReadWrite = 3, // opened or created
    kFileCreate = 4,    // with kFileWrite or kFileReadWrite: emptied when it exists
    kFileWriteNew = 6,
};

// Attribute bits of CTFile::SetAttributes; only the read-only bit means anything here.
enum TFileAttributes : unsigned {
    kFileAttrReadOnly = 0x01,
    kFileAttrHidden = 0x02,
    kFileAttrSystem = 0x04,
    kFileAttrDirectory = 0x10,
    kFileAttrArchive = 0x20,
    kFileAttrNormal = 0x80,
};

using TFileHandle = int;
inline constexpr TFileHandle kNoFileHandle = -1;

class CTFile {
public:
    CTFile();
    ~CTFile();
    CTFile(const CTFile&) = delete;
    CTFile& operator=(const CTFile&) = delete;

    // Set to 1 by callers that want failures shown in boxes.
    int ShowErrors = 0;

    // Error state.
    std::string ErrorText() const { return errorText_; }
    int TakeErrorCode();
    // Keeps the system error (errno) for the step and shows "<step> failed "<name>"..." when
    // boxes are on.
    void ReportSystemError(const std::string& step, int systemError);
    void ReportSystemError(const std::string& step);
    void ReportOwnError(const std::string& step, const std::string& reason);

    // The open file.
    TFileHandle Open(const std::string& fileName, int flags);
    TFileHandle Handle() const { return fd_; }
    std::int64_t Read(void* buffer, std::size_t count);
    std::int64_t Write(const void* buffer, std::size_t count);
    // The next non-blank line into buffer (which holds maximum + 1 bytes); 0 at the end.
    int ReadLine(char* buffer, int maximum);
    std::int64_t Position();
    std::int64_t Seek(std::int64_t offset);
    std::int64_t SeekEnd();
    std::int64_t Size();
    void Close();

    // Whole files.
    // At most the first 63000 bytes, up to the first NUL: for showing, never for saving back.
    std::string ReadTextFile(const std::string& fileName);
    static std::string ReadAllText(const std::string& fileName);
    // One record per line that holds the delimiter; the file stays open on this object.
    std::vector<std::vector<std::string>> ReadDelimitedFile(const std::string& fileName,
                                                            char delimiter, int maximumRecords);
    static bool FileExists(const std::string& fileName);
    static std::int64_t FileSize(const std::string& fileName);
    static std::string FileSizeText(const std::string& fileName);
    static TDateTime ModifiedTime(const std::string& fileName);
    static bool FilesDiffer(const std::string& fileA, const std::string& fileB);
    bool Delete(const std::string& fileName);
    bool Copy(const std::string& source, const std::string& target);
    bool SetAttributes(const std::string& fileName, unsigned attributes);
    bool MoveToRecycleBin(const std::string& fileName);
    static void KeepTail(const std::string& fileName, std::int64_t size);

    // Folders and patterns ("*" and "?", "*.*" all, "*." names without a dot, case ignored).
    bool FolderExists(const std::string& folder);
    bool MakeFolder(const std::string& folder);
    bool DeleteFolder(const std::string& folder);
    int DeleteFiles(const std::string& pattern, int number = 0);
    int CopyFiles(const std::string& pattern, const std::string& destinationFolder);
    static int CountFiles(const std::string& pattern);
    static std::vector<std::string> ListFiles(const std::string& pattern);
    static TDateTime LatestFileTime(const std::string& folder);
    static std::string UniqueFileName(const std::string& baseName, const std::string& extension,
                                      const std::string& folder);
    std::int64_t FreeDiskSpace(const std::string& folder);
    // The data folder with a trailing "/".
    std::string AppFolder();
    std::string GetAppFolder() { return AppFolder(); }
    static std::string TempFolder();
    static std::string DocumentsFolder();

    // Paths and names; no file is touched (FolderOf looks whether the path is a folder).
    static std::string FolderOf(const std::string& path);
    static std::string NameOf(const std::string& path);
    std::string OpenedFileName() const { return NameOf(lastFileName_); }
    static std::string ExtensionOf(const std::string& fileName);
    static bool HasExtension(const std::string& fileName, const std::string& extension);
    static std::string ChangeExtension(const std::string& fileName, const std::string& extension);
    static bool IsValidNameChar(char c);
    std::string RelativeToAppFolder(const std::string& path);
    // The dropped local files whose extension is the given one.
    static std::vector<std::string> DroppedFiles(const QMimeData* drop,
                                                 const std::string& extension);

    // A profile name that is safe in data-file and run-file names: no "/", "\", control
    // characters, not "." or "..", no leading "-".
    static bool IsValidProfileName(const std::string& profile);

    // Whether a file name matches a search pattern with the usual wildcard rules.
    static bool PatternMatches(const std::string& pattern, const std::string& name);

private:
    void setErrorText(const std::string& text);

    std::string errorText_;
    std::string lastFileName_;
    std::string appFolder_;
    int lastErrorCode_ = 0;
    TFileHandle fd_ = kNoFileHandle;
};

// Version information of a program file. "thisapp" is the running program.
class CFileInfo {
public:
    explicit CFileInfo(const std::string& fileName);

    std::string VersionText() const;

    std::string Major;
    std::string Minor;
    std::string Release;
    std::string Build;
    std::string OriginalFilename;
    std::string FileDescription;
    std::string LegalCopyright;
    std::string URL;
    std::string Comments;
};
