#pragma once

// Name=value lists that travel as one text.
//
// CStringListStore keeps lines "name=value"; its stored form is one line in which every CR LF
// became the line-break token "<CR\x01>". CKeyValueList keeps pairs written key="value" one after
// another, quotes and backslashes of values escaped with a backslash.

#include <string>
#include <string_view>
#include <vector>

class CStringListStore {
public:
    // "<", "C", "R", 0x01, ">".
    static constexpr std::string_view kLineBreakToken{"<CR\x01>", 5};

    CStringListStore() = default;
    // A stored one-line form or ordinary multi-line text.
    explicit CStringListStore(std::string_view text);

    // Takes the lines of the text, after turning every token back into CR LF.
    void SetText(std::string_view text);
    // The lines, each followed by CR LF.
    std::string GetText() const;
    // Every CR LF replaced by the token, and back.
    static std::string Encode(std::string_view text);
    static std::string Decode(std::string_view text);

    // Sets the line of that name (appending one when there is none); returns its index.
    int SetValue(std::string_view name, std::string_view value);
    // The text after the first "=" of the line of that name; "" when there is none. A value
    // "(null)" in any letter case reads as "".
    std::string GetValue(std::string_view name) const;
    std::string ReadString(std::string_view name, std::string_view def) const;
    // The value's leading decimal number, C-style; def when missing or empty.
    int ReadInt(std::string_view name, int def) const;
    int GetInt(std::string_view name) const { return ReadInt(name, 0); }
    // def when missing, empty or not a number; "." and the locale's decimal point both read.
    double ReadFloat(std::string_view name, double def) const;

    // The lines; names compare without regard to case.
    std::vector<std::string> Lines;

private:
    int IndexOfName(std::string_view name) const;
};

class CKeyValueList {
public:
    CKeyValueList() = default;

    // Empties the lists, then parses the text.
    void SetText(std::string_view text);
    // key="value" for each pair, nothing between pairs.
    std::string GetText() const;
    // Appends the pairs read from the text; a malformed pair ends the parse and the pairs read
    // before it stay. Returns the number of pairs.
    int Parse(std::string_view text);

    int Count() const { return int(Keys.size()); }

    // Kept in step: entry i of both is one pair.
    std::vector<std::string> Keys;
    std::vector<std::string> Values;

private:
    // A key is at most 80 characters: its "=" lies within the first 81 of the rest.
    static constexpr std::size_t kMaxKeyLength = 80;
};
