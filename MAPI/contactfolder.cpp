/*
 * Keeps no contact data in memory: the object holds just the root path, and every call goes to the
 * disk again. readContainers walks the directory tree and hands out ids relative to the root;
 * readCards turns such an id back into a directory, parses its card files and gives each card a
 * key. writeCard takes an id and a key, runs readCards afresh to find the card, then swaps that
 * card's text inside its file. The two card methods report failure as false with a reason, while a
 * folder that cannot be listed during the walk just shows no sub-folders.
 */
#include "MAPI/contactfolder.h"

#include "MAPI/textfold.h"
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

bool isDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only s is folded to lower case, and only A to Z, so the suffix must be passed in lower case:
// "CARD.VCF" matches ".vcf".
bool endsWithNoCase(const std::string& s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = s[s.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Skipping names that start with a dot hides dot files and also drops "..", which would lead the
// recursive walk out of the root. On failure errno is still the one opendir set, which readCards
// relies on.
bool listDir(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(dir);
    // readdir promises no order; sorting keeps containers and rows in the same order from call to
    // call.
    std::sort(names.begin(), names.end());
    return true;
}

bool readText(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return !in.bad();
}

bool isCardFile(const std::string& dir, const std::string& name) {
    return (endsWithNoCase(name, ".vcf") || endsWithNoCase(name, ".vcard")) &&
           isFile(dir + "/" + name);
}

// Takes the first line without trailing blanks, so "Work \r\nmore" gives "Work". A missing file or
// a blank first line gives the fallback.
std::string displayName(const std::string& dir, const std::string& fallback) {
    std::string text;
    if (readText(dir + "/displayname", text)) {
        const auto nl = text.find_first_of("\r\n");
        if (nl != std::string::npos) text.resize(nl);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        if (!text.empty()) return ValidUtf8(text);
    }
    return ValidUtf8(fallback);
}

// Each folder once, however links lead to it again.
bool firstVisit(const std::string& path, std::set<std::string>& visited) {
    // With a null buffer realpath allocates the result, so it is freed here. A path that cannot be
    // resolved counts as visited and is skipped.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    const bool inserted = visited.insert(real).second;
    std::free(real);
    return inserted;
}

// Goes depth first. The rel of a child becomes its container id: rel "work" and name "team" give
// "work/team". One visited set serves the whole walk, which is what ends a cycle of links.
void readSubFolders(const std::string& root, const std::string& rel,
                    std::vector<StoreFolder>& out, std::set<std::string>& visited) {
    std::vector<std::string> names;
    const std::string dir = rel.empty() ? root : root + "/" + rel;
    if (!listDir(dir, names)) return;
    for (const auto& name : names) {
        const std::string childRel = rel.empty() ? name : rel + "/" + name;
        // isDir follows links, so linked folders count too. It is tested first so that plain files
        // never enter the visited set.
        if (!isDir(root + "/" + childRel) || !firstVisit(root + "/" + childRel, visited)) continue;
        StoreFolder folder{childRel, displayName(root + "/" + childRel, name), kFolderContacts, {}};
        readSubFolders(root, childRel, folder.children, visited);
        out.push_back(std::move(folder));
    }
}

} // namespace

// "/data/cards//" becomes "/data/cards", while a lone "/" stays. readContainers needs this, as the
// name after the last slash would otherwise be empty.
ContactFolder::ContactFolder(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

bool ContactFolder::exists() const { return isDir(root_); }

std::string ContactFolder::pathOf(const std::string& containerId) const {
    return containerId == "." || containerId.empty() ? root_ : root_ + "/" + containerId;
}

std::vector<StoreFolder> ContactFolder::readContainers() const {
    std::vector<StoreFolder> out;
    std::vector<std::string> names;
    if (!listDir(root_, names)) return out;
    // The root is listed as a container only when a card file lies directly in it; sub-folders are
    // listed even without cards.
    if (std::any_of(names.begin(), names.end(),
                    [&](const std::string& n) { return isCardFile(root_, n); })) {
        const auto slash = root_.find_last_of('/');
        const std::string base = slash == std::string::npos ? root_ : root_.substr(slash + 1);
        out.push_back(StoreFolder{".", displayName(root_, base), kFolderContacts, {}});
    }
    std::set<std::string> visited;
    // Entering the root first keeps a link back to it from being listed as one of its own
    // sub-folders.
    firstVisit(root_, visited);
    readSubFolders(root_, "", out, visited);
    return out;
}

// Rows start empty, but problems are appended to what the caller passed. One unreadable file is
// noted there and does not fail the call.
bool ContactFolder::readCards(const std::string& containerId, std::vector<ContactRow>& rows,
                              std::vector<std::string>& problems, std::string& reason) const {
    rows.clear();
    const std::string dir = pathOf(containerId);
    std::vector<std::string> names;
    if (!listDir(dir, names)) {
        reason = std::string(std::strerror(errno));
        return false;
    }
    for (const auto& name : names) {
        if (!isCardFile(dir, name)) continue;
        std::string text;
        if (!readText(dir + "/" + name, text)) {
            problems.push_back(name + ": cannot be read");
            continue;
        }
        std::vector<std::string> cardProblems;
        std::vector<VCard> cards = ParseVCards(text, &cardProblems);
        for (const auto& p : cardProblems) problems.push_back(name + ": " + p);
        for (std::size_t i = 0; i < cards.size(); ++i) {
            ContactRow row;
            row.file = name;
            // In a file "a.vcf" with two cards and no UIDs, the second gets the key "a.vcf#2";
            // alone it would be "a.vcf". The number depends on the cards parsed from the file, so
            // it shifts when cards before it are added or removed.
            row.key = !cards[i].uid.empty() ? cards[i].uid
                      : cards.size() == 1   ? name
                                            : name + "#" + std::to_string(i + 1);
            row.card = std::move(cards[i]);
            rows.push_back(std::move(row));
        }
    }
    return true;
}

bool ContactFolder::writeCard(const std::string& containerId, const std::string& key,
                              const std::string& fn, const ContactPhones& phones,
                              const std::vector<std::string>& emails, std::string& reason) const {
    std::vector<ContactRow> rows;
    std::vector<std::string> problems;
    if (!readCards(containerId, rows, problems, reason)) return false;
    // When several cards share a key, the first in file-name order is taken.
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [&](const ContactRow& r) { return r.key == key; });
    if (it == rows.end()) {
        reason = "Contact not found";
        return false;
    }
    const std::string path = pathOf(containerId) + "/" + it->file;
    std::string text;
    if (!readText(path, text)) {
        reason = "Cannot read " + path;
        return false;
    }
    // The file has been read a second time since the card was parsed. Searching for the card's
    // exact text finds its place and refuses the write if that text is gone; everything around it
    // stays as it is.
    const auto at = text.find(it->card.text);
    if (at == std::string::npos) {
        reason = "The card changed while it was read";
        return false;
    }
    text.replace(at, it->card.text.size(), RewriteVCard(it->card, fn, phones, emails));
    struct stat st {};
    // The new file gets the permission bits of the old one, or owner-only access when those cannot
    // be read.
    const unsigned mode = ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0600u;
    const auto result = platform::writeFileReplacing(path, text, mode);
    if (!result) {
        reason = std::string(result.step) + ": " + std::strerror(result.error);
        return false;
    }
    return true;
}
