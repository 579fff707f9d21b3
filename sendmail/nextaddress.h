#pragma once

// Recipient lists as the mail sender reads them: addresses separated by CR, LF, ",", ";" and
// blanks, nothing else (so "user+tag@x.org" stays one address).

#include <string>
#include <vector>

// Copies the next address into the buffer (at most maximum - 1 characters and a NUL) and
// returns the rest of the text after it; null when no address is left. Leading separators are
// skipped. An address longer than the buffer is cut, the rest of it skipped, and *cut set.
const char* NextAddress(const char* text, char* buffer, int maximum, bool* cut = nullptr);

// Why an address is not sent to ("" when it is): not exactly one "@", or a "<", ">" or '"'.
std::string AddressProblem(const std::string& address);

// The addresses of a list, in order; each one skipped goes into skipped as a status line.
std::vector<std::string> ListAddresses(const std::string& text,
                                       std::vector<std::string>* skipped = nullptr);
