/*
 * Takes a recipient list apart and sorts out the addresses that cannot be sent to. ListAddresses
 * hands the pointer NextAddress returns back to it until null comes, and asks AddressProblem about
 * a piece that fitted the buffer. A piece with a problem is dropped, or worded as a status line if
 * the caller gave a vector.
 */
#include "sendmail/nextaddress.h"

#include <algorithm>

namespace {

bool isSeparator(char c) {
    return c == '\r' || c == '\n' || c == ',' || c == ';' || c == ' ' || c == '\t';
}

} // namespace

const char* NextAddress(const char* text, char* buffer, int maximum, bool* cut) {
    if (cut) *cut = false;
    if (!text || maximum <= 0) return nullptr;
    while (*text && isSeparator(*text))
        ++text;
    if (!*text) return nullptr;
    int n = 0;
    while (*text && !isSeparator(*text)) {
        // With maximum 4, "abcdef" leaves "abc" and sets *cut. The loop still runs to the
        // separator, or "def" would come back as an address.
        if (n < maximum - 1)
            buffer[n++] = *text;
        else if (cut)
            *cut = true;
        ++text;
    }
    buffer[n] = '\0';
    return text;
}

std::string AddressProblem(const std::string& address) {
    if (std::count(address.begin(), address.end(), '@') != 1)
        return "it does not hold exactly one \"@\"";
    if (address.find_first_of("<>\"") != std::string::npos) return "it holds <, > or \"";
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7f) return "it holds a control character";
    return {};
}

std::vector<std::string> ListAddresses(const std::string& text, std::vector<std::string>* skipped) {
    std::vector<std::string> out;
    char buffer[512];
    bool cut = false;
    for (const char* p = NextAddress(text.c_str(), buffer, sizeof buffer, &cut); p;
         p = NextAddress(p, buffer, sizeof buffer, &cut)) {
        std::string address = buffer;
        // The length is judged first, because the cut piece could itself look like a valid
        // address.
        std::string problem = cut ? "it is longer than 511 characters" : AddressProblem(address);
        if (problem.empty()) {
            out.push_back(std::move(address));
        } else if (skipped) {
            skipped->push_back("Skipped the address \"" + address.substr(0, 80) +
                               (address.size() > 80 ? "..." : "") + "\": " + problem);
        }
    }
    return out;
}
