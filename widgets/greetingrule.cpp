/*
 * Turns greeting texts into what the frame shows and back again. Texts ending in wav or txt are
 * treated as files, others as words to speak. GreetingDisplayText shortens a path and
 * GreetingFullText completes a bare name, both asking the disk at the moment of the call.
 */
#include "widgets/greetingrule.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/tfile.h"
#include "platform/paths.h"

namespace {

std::string withSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

bool isGreetingFile(const std::string& text) {
    return CTFile::HasExtension(text, "wav") || CTFile::HasExtension(text, "txt");
}

std::string oneLine(const std::string& text) {
    return CTString::ReplaceAll(text, "\n", " ");
}

} // namespace

GreetingFolders DefaultGreetingFolders() {
    GreetingFolders folders;
    folders.data = withSlash(platform::joinPath(platform::programFolder(), "Greetings"));
    const std::string resources = platform::resourceFolder();
    if (!resources.empty()) folders.shipped = withSlash(platform::joinPath(resources, "Greetings"));
    return folders;
}

bool IsGreetingsFolder(const std::string& folder, const GreetingFolders& folders) {
    if (folder.empty()) return false;
    // diskPath and the added slash bring both sides to one form, so "Greetings" and "Greetings/"
    // compare equal.
    const std::string f = withSlash(platform::diskPath(folder));
    return CTString::EqualsNoCase(f, withSlash(folders.data)) ||
           (!folders.shipped.empty() && CTString::EqualsNoCase(f, withSlash(folders.shipped)));
}

std::string GreetingDisplayText(const std::string& text, bool useRule,
                                const GreetingFolders& folders) {
    if (!useRule) return text;
    if (isGreetingFile(text)) {
        // A file missing from the disk keeps its full path even inside a greetings folder.
        if (IsGreetingsFolder(CTFile::FolderOf(text), folders) && CTFile::FileExists(text))
            return CTFile::NameOf(text);
        return text;
    }
    return oneLine(text);
}

std::string GreetingFullText(const std::string& text, bool useRule,
                             const GreetingFolders& folders) {
    if (!useRule) return text;
    if (isGreetingFile(text)) {
        const std::string folder = CTFile::FolderOf(text);
        if (!folder.empty()) return text;
        const std::string own = withSlash(folders.data) + text;
        // With no shipped folder the data path is returned unchecked, so "hello.wav" becomes the
        // data folder plus "hello.wav" whether or not it exists.
        if (CTFile::FileExists(own) || folders.shipped.empty()) return own;
        const std::string shipped = withSlash(folders.shipped) + text;
        return CTFile::FileExists(shipped) ? shipped : own;
    }
    return oneLine(text);
}
