#pragma once

// Settings access: an accessor made on the stack for one use, pointed at a sub-key of the
// product's settings key. Every operation opens the key itself, works and closes it again; a
// read that is given a default writes that default back when the value is missing or empty.
// Numbers are kept as decimal text in string values, records as binary values.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The registry roots. 0 stands for the process-wide root chosen by CRegistry::InitRoot.
enum HKEY : int {
    HKEY_PROCESS_ROOT = 0,
    HKEY_CURRENT_USER = 1,
    HKEY_LOCAL_MACHINE = 2,
};

class CRegistry {
public:
    // The process-wide root (HKEY_CURRENT_USER while none is chosen).
    CRegistry();
    // The given root; 0 means the process-wide root.
    explicit CRegistry(HKEY root);

    // Chooses the process-wide root once (HKEY_LOCAL_MACHINE for an administrator, else
    // HKEY_CURRENT_USER) and takes it for this accessor.
    void InitRoot();

    std::string SetBasePath(const std::string& path);
    // Base path + sub-key + "\" (the base path alone without a sub-key); throws
    // std::runtime_error("no base path") when the base path is empty.
    std::string KeyPath() const;
    // Stores the sub-key and makes its key; the base path, or "0" when the key cannot be made.
    std::string SetSubKey(const std::string& subKey);

    HKEY RootKey() const { return root_; }
    const std::string& BasePath() const { return basePath_; }
    const std::string& SubKey() const { return subKey_; }

    // The stored text; "" when the key or the value is missing or the read fails.
    std::string ReadString(const std::string& name);
    // The stored text; an empty one is replaced by the default, which is written and returned.
    std::string ReadStringDefault(const std::string& name, const std::string& defaultText);
    // The stored text as a decimal integer; an empty one is replaced by the default text first.
    // 0 when the key cannot be opened, the read fails or the text is no integer.
    int ReadInt(const std::string& name, const std::string& defaultText);
    // The stored text as a number with "." as the decimal point; an empty one is replaced by
    // the default first. The default when the key cannot be opened or the text is no number.
    double ReadFloat(const std::string& name, double defaultValue);
    // Writes the text; returns it, or "0" when the key cannot be opened.
    std::string WriteString(const std::string& name, const std::string& text);
    // Writes the number as text with "."; returns it, or 0 when the key cannot be opened.
    double WriteFloat(const std::string& name, double value);
    // Reads a binary value into the buffer; false when it is missing, larger than the buffer,
    // not binary, or the key cannot be opened. A shorter value fills only its length; the
    // bytes read are given back through bytesRead when asked.
    bool ReadBinary(const std::string& name, void* buffer, std::size_t size,
                    std::size_t* bytesRead = nullptr);
    // Writes the bytes as a binary value; false when the key cannot be opened.
    bool WriteBinary(const std::string& name, const void* buffer, std::size_t size);
    // True when the value was deleted.
    bool DeleteValue(const std::string& name);

    // These take their own root and path; the accessor's are not used. Root 0 is the
    // process-wide root.
    static bool KeyExists(const std::string& keyPath, HKEY root);
    // Deletes the key with everything below it, deepest first. False when the key cannot be
    // opened or part of it could not be deleted.
    static bool DeleteKeyTree(HKEY root, const std::string& keyPath);
    // The names of the key's sub-keys; empty when it cannot be opened.
    static std::vector<std::string> GetKeyNames(HKEY root, const std::string& keyPath);

    // The process-wide root as chosen (0 while none is).
    static HKEY ProcessRoot();
    // The administrator test of InitRoot; tests put a fake in (an empty function restores the
    // real test).
    static void SetAdminTest(std::function<bool()> test);
    // Forgets the process-wide root, so InitRoot chooses again (tests).
    static void ResetRoot();

    static constexpr const char* kSettingsKey = "Software\\Pellix\\Dovrin\\Settings\\";
    static constexpr const char* kProductKey = "Software\\Pellix\\Dovrin\\";

private:
    HKEY root_;
    std::string basePath_ = kSettingsKey;
    std::string subKey_;
};

// The scrambler's key word: the product-level setting "ScramblerKeyWord" under
// "Software\Pellix\Dovrin", the built-in word while it is not set.
std::string ScramblerKeyWord();
