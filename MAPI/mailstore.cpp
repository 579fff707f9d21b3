/*
 * Finds or adds folders by exact display name and puts a finished tree in order. A reference from
 * ChildFolder lasts only until its vector grows or is sorted.
 */
#include "MAPI/mailstore.h"

#include "MAPI/textfold.h"

#include <algorithm>

StoreFolder& ChildFolder(std::vector<StoreFolder>& siblings, const std::string& id,
                         const std::string& name) {
    for (auto& f : siblings)
        if (f.name == name) return f;
    siblings.push_back(StoreFolder{id, name, kFolderMail, {}});
    return siblings.back();
}

void SortFolderTree(std::vector<StoreFolder>& folders) {
    std::sort(folders.begin(), folders.end(), [](const StoreFolder& a, const StoreFolder& b) {
        const std::string fa = FoldCase(a.name), fb = FoldCase(b.name);
        // Names that fold alike, such as "Work" and "work", are ordered by their exact bytes.
        return fa != fb ? fa < fb : a.name < b.name;
    });
    for (auto& f : folders) SortFolderTree(f.children);
}
