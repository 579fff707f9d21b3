#pragma once

// vCard 2.1, 3.0 and 4.0 as an address book needs them: names, telephone numbers and e-mail
// addresses, read from files that may hold several cards, and written back so that every line
// the reader does not change stays as it was.

#include <string>
#include <string_view>
#include <vector>

struct VCardPhone {
    std::vector<std::string> types; // lower case: home, cell, work, fax, voice, pref, ...
    std::string number;
    bool pref = false;
};

struct VCard {
    std::string uid;
    std::string fn;
    std::string n; // the structured name as a display text ("Given Middle Family")
    std::vector<VCardPhone> phones;
    std::vector<std::string> emails;
    // The card's text as it stood in the file, from BEGIN to END.
    std::string text;

    std::string DisplayName() const { return fn.empty() ? n : fn; }
};

// The telephone fields of an address-book contact.
struct ContactPhones {
    std::string home, mobile, office, fax;
};
// Fax numbers to fax; else cell to mobile, home to home, work (and untyped) to office; in each
// field a PREF number first, else the first in card order.
ContactPhones MapPhones(const std::vector<VCardPhone>& phones);

// The cards of a file's text. A card that is not ended is dropped and its problem is added to
// problems (with its line number); the others are kept.
std::vector<VCard> ParseVCards(std::string_view text, std::vector<std::string>* problems = nullptr);

// The card's text with FN, the mapped TEL lines and the EMAIL lines changed to the values given;
// all other lines kept as they were.
std::string RewriteVCard(const VCard& card, const std::string& fn, const ContactPhones& phones,
                         const std::vector<std::string>& emails);
