#pragma once

// String tables: INI files with sections of "STR<n>" keys. Section and key names compare without
// letter case, the first occurrence of a section or key wins, ";" starts a comment line, keys and
// values are trimmed and one pair of matching outer quotes is dropped. Values may hold the
// escapes "\r", "\n" and \" for a carriage return, a line feed and a double quote.
//
// Parsed files are cached by path, size and modification time, so making a reader per prompt
// costs one stat.

#include <memory>
#include <string>
#include <vector>

namespace inidetail {
struct Table;
}

class CINIFile {
public:
    // Opens "dovrinpro.ini".
    CINIFile();
    explicit CINIFile(const std::string& fileName);
    virtual ~CINIFile();

    // A bare name is looked for in the data folder, then in the shipped resources (never in the
    // current folder); a name with a folder part is used as it stands.
    void Open(const std::string& fileName);
    std::string FileName();

    void SetSection(const std::string& section) { section_ = section; }
    const std::string& Section() const { return section_; }

    std::string ReadString(const std::string& key);
    std::string ReadText(const std::string& section, const std::string& key);
    std::string ReadNumbered(int n);
    // The text after "=" of the first line of value STR<n> whose name (before "=") is the given
    // one, letter case ignored.
    std::string ReadNumberedValue(int n, const std::string& name);
    bool HasKey(const std::string& key);
    bool CheckKey(const std::string& section, const std::string& key);
    // The key names of the current section, valid until the next call.
    const std::vector<std::string>& SectionKeys();
    // The start and end marks are both there (STARTINI STR1=111, ENDINI STR1=999).
    bool IsComplete();

    int ErrorCode() const { return errorCode_; }
    const std::string& ErrorText() const { return errorText_; }
    void SetError(int code, const std::string& text);
    void ClearError();

    // Expands "\r", "\n" and \" as the tables write them.
    static std::string ExpandEscapes(const std::string& value);

private:
    std::shared_ptr<const inidetail::Table> table();
    bool checkKey(const inidetail::Table& table, const std::string& section,
                  const std::string& key);

    int errorCode_ = 0;
    std::string section_;
    std::string errorText_;
    std::string path_;
    std::shared_ptr<const inidetail::Table> table_;
    std::vector<std::string> keys_;
};

// The string table "dovrinpro.ini", optionally with its current section.
class CINIValuesDVP : public CINIFile {
public:
    CINIValuesDVP();
    explicit CINIValuesDVP(const std::string& section);
};

// Value of "STR<number>" in section "MISC" of "dovrinpro.ini", escapes expanded; "" when missing.
std::string IniMiscString(const std::string& number);
