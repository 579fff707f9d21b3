#pragma once

// A vCard folder (vdir) as an address book: each sub-folder is a container named by its
// "displayname" file (else by the folder's name), nested as the folders nest; cards lying in
// the folder itself form a container named after the folder. Every *.vcf file may hold several
// cards.

#include "MAPI/mailstore.h"
#include "MAPI/vcard.h"

#include <string>
#include <vector>

// One card of a container, with the key it is found again by: its UID, else its file name.
struct ContactRow {
    std::string key;
    std::string file;
    VCard card;
};

class ContactFolder {
public:
    explicit ContactFolder(std::string root);

    const std::string& root() const { return root_; }
    bool exists() const;
    // The containers (kind 5); a container's id is its folder relative to the root ("." for
    // the root itself).
    std::vector<StoreFolder> readContainers() const;
    // The cards of a container in file order; false with a reason when the folder cannot be
    // read. Damaged cards are left out and named in problems.
    bool readCards(const std::string& containerId, std::vector<ContactRow>& rows,
                   std::vector<std::string>& problems, std::string& reason) const;
    // Rewrites one card (found by its key) with the given name, numbers and addresses.
    bool writeCard(const std::string& containerId, const std::string& key, const std::string& fn,
                   const ContactPhones& phones, const std::vector<std::string>& emails,
                   std::string& reason) const;

private:
    std::string pathOf(const std::string& containerId) const;
    std::string root_;
};
