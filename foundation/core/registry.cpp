/*
 * Maps typed reads and writes of settings onto the platform store, with numbers held as text. An
 * accessor holds just a root, a base path and a sub-key; its value operations turn the root into
 * the user or machine store, build the path with KeyPath and make their own store calls, so a
 * changed path counts from the next call on. The process-wide root is shared through an atomic,
 * but an accessor copies the effective root when it is constructed, so InitRoot has to run before
 * accessors that rely on its choice are made.
 */
#include "foundation/core/registry.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/process.h"
#include "platform/registry.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace reg = platform::registry;

namespace {

// HKEY_PROCESS_ROOT doubles as the mark for "nothing chosen yet".
std::atomic<int> processRoot{HKEY_PROCESS_ROOT};

std::mutex adminTestMutex;
std::function<bool()> adminTest;

// With nothing chosen, 0 gives HKEY_CURRENT_USER; once 2 is chosen, 0 gives HKEY_LOCAL_MACHINE.
// Any other root passes through unchanged.
HKEY effectiveRoot(HKEY root) {
    if (root != HKEY_PROCESS_ROOT) return root;
    int chosen = processRoot.load();
    return chosen == HKEY_PROCESS_ROOT ? HKEY_CURRENT_USER : static_cast<HKEY>(chosen);
}

reg::Root storeRoot(HKEY root) {
    return effectiveRoot(root) == HKEY_LOCAL_MACHINE ? reg::Root::Machine : reg::Root::User;
}

// The whole text must be one integer: "12a", " 12", an empty text and a number too large for int
// all fail. On failure out may still have been changed ("12a" leaves 12 in it), so callers must
// look at the result first.
bool parseInt(const std::string& text, int& out) {
    const char* first = text.data();
    const char* last = first + text.size();
    // std::from_chars takes no leading plus, so it is skipped here. The second test keeps "+-5"
    // from being read as -5.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false;
    }
    auto [end, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && end == last;
}

// The text is taken by value because the second attempt changes it in place.
bool parseFloat(std::string text, double& out) {
    auto parse = [&out](const std::string& t) {
        const char* first = t.data();
        const char* last = first + t.size();
        if (first != last && *first == '+') {
            ++first;
            if (first != last && *first == '-') return false;
        }
        auto [end, ec] = std::from_chars(first, last, out);
        // std::from_chars also accepts "inf" and "nan"; the finite test turns them away.
        return ec == std::errc() && end == last && std::isfinite(out);
    };
    if (parse(text)) return true;
    // Older stores hold numbers written with a decimal comma.
    auto comma = text.find(',');
    // Just one comma and no point may be present: "1,5" becomes 1.5, while "1,234.5" and "1,2,3"
    // are refused because the comma could be a thousands separator.
    if (comma == std::string::npos || text.find_first_of(",.", comma + 1) != std::string::npos ||
        text.find('.') != std::string::npos)
        return false;
    text[comma] = '.';
    return parse(text);
}

// std::to_chars ignores the locale and writes the shortest text that reads back to the same
// double, so 0.1 is stored as "0.1".
std::string floatText(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

} // namespace

CRegistry::CRegistry() : root_(effectiveRoot(HKEY_PROCESS_ROOT)) {}

CRegistry::CRegistry(HKEY root) : root_(effectiveRoot(root)) {}

void CRegistry::InitRoot() {
    if (processRoot.load() == HKEY_PROCESS_ROOT) {
        std::function<bool()> test;
        {
            // The test is copied under the lock and called after it is released, so a test that
            // itself calls SetAdminTest does not deadlock.
            std::lock_guard lock(adminTestMutex);
            test = adminTest;
        }
        bool admin = false;
        try {
            admin = test ? test() : CProcess::IsAdministrator();
        } catch (...) {
            // A test that throws counts as "no administrator", which leads to the user root.
            admin = false;
        }
        int expected = HKEY_PROCESS_ROOT;
        // Two threads may both get this far; the first exchange wins and the other changes
        // nothing. The load below then gives both the same root.
        processRoot.compare_exchange_strong(expected,
                                            admin ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER);
    }
    root_ = static_cast<HKEY>(processRoot.load());
}

std::string CRegistry::SetBasePath(const std::string& path) {
    basePath_ = path;
    return basePath_;
}

std::string CRegistry::KeyPath() const {
    if (basePath_.empty()) throw std::runtime_error("no base path");
    if (subKey_.empty()) return basePath_;
    std::string path = basePath_;
    // Base "A" and base "A\" both give "A\B\" for the sub-key "B".
    if (path.back() != '\\') path += '\\';
    return path + subKey_ + "\\";
}

// The sub-key is kept even when its key cannot be made, so later calls on this accessor still use
// the new path.
std::string CRegistry::SetSubKey(const std::string& subKey) {
    subKey_ = subKey;
    if (reg::createKey(storeRoot(root_), KeyPath()) != reg::Status::Ok) return "0";
    return basePath_;
}

std::string CRegistry::ReadString(const std::string& name) {
    reg::Value v;
    if (reg::readValue(storeRoot(root_), KeyPath(), name, v) != reg::Status::Ok) return "";
    return v.kind == reg::Kind::String ? v.data : std::string();
}

std::string CRegistry::ReadStringDefault(const std::string& name, const std::string& defaultText) {
    reg::Value v;
    // A missing key needs no separate creation: the default is written into it below.
    reg::Status st = reg::readValue(storeRoot(root_), KeyPath(), name, v);
    if (st == reg::Status::Failed) {
        WriteString(name, defaultText);
        return defaultText;
    }
    // A value of another kind is left in the store; the default is neither written nor returned.
    if (st == reg::Status::Ok && v.kind != reg::Kind::String) return "";
    if (st == reg::Status::Ok && !v.data.empty()) return v.data;
    WriteString(name, defaultText);
    return defaultText;
}

int CRegistry::ReadInt(const std::string& name, const std::string& defaultText) {
    reg::Value v;
    reg::Status st = reg::readValue(storeRoot(root_), KeyPath(), name, v);
    if (st == reg::Status::Failed) return 0;
    if (st == reg::Status::Ok && v.kind != reg::Kind::String) return 0;
    std::string text = st == reg::Status::Ok ? v.data : std::string();
    // The default text takes the same route as a stored one: a default of "abc" is written as it
    // is and then read as 0. The result of the write is not looked at, so a failed write still
    // yields the default.
    if (text.empty()) {
        WriteString(name, defaultText);
        text = defaultText;
    }
    int value = 0;
    return parseInt(text, value) ? value : 0;
}

double CRegistry::ReadFloat(const std::string& name, double defaultValue) {
    reg::Value v;
    reg::Status st = reg::readValue(storeRoot(root_), KeyPath(), name, v);
    if (st == reg::Status::Failed) {
        WriteString(name, floatText(defaultValue));
        return defaultValue;
    }
    if (st == reg::Status::Ok && v.kind != reg::Kind::String) return defaultValue;
    if (st != reg::Status::Ok || v.data.empty()) {
        WriteString(name, floatText(defaultValue));
        return defaultValue;
    }
    double value = 0;
    // Text that is no number stays in the store; just this call falls back to the default.
    return parseFloat(v.data, value) ? value : defaultValue;
}

std::string CRegistry::WriteString(const std::string& name, const std::string& text) {
    reg::Value v{reg::Kind::String, text};
    if (reg::writeValue(storeRoot(root_), KeyPath(), name, v) != reg::Status::Ok) return "0";
    return text;
}

double CRegistry::WriteFloat(const std::string& name, double value) {
    reg::Value v{reg::Kind::String, floatText(value)};
    if (reg::writeValue(storeRoot(root_), KeyPath(), name, v) != reg::Status::Ok) return 0;
    return value;
}

bool CRegistry::ReadBinary(const std::string& name, void* buffer, std::size_t size,
                           std::size_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    reg::Value v;
    if (reg::readValue(storeRoot(root_), KeyPath(), name, v, true) != reg::Status::Ok) return false;
    // The size is checked before anything is copied, so a value that is too large leaves the
    // buffer untouched instead of being cut.
    if (v.kind != reg::Kind::Binary || v.data.size() > size) return false;
    if (!v.data.empty()) std::memcpy(buffer, v.data.data(), v.data.size());
    if (bytesRead) *bytesRead = v.data.size();
    return true;
}

bool CRegistry::WriteBinary(const std::string& name, const void* buffer, std::size_t size) {
    // The explicit length keeps zero bytes inside the data; without it the string would end at the
    // first one.
    reg::Value v{reg::Kind::Binary, std::string(static_cast<const char*>(buffer), size)};
    return reg::writeValue(storeRoot(root_), KeyPath(), name, v) == reg::Status::Ok;
}

bool CRegistry::DeleteValue(const std::string& name) {
    return reg::deleteValue(storeRoot(root_), KeyPath(), name, true) == reg::Status::Ok;
}

bool CRegistry::KeyExists(const std::string& keyPath, HKEY root) {
    return reg::keyExists(storeRoot(root), keyPath) == reg::Status::Ok;
}

// Works depth first, because the key itself is deleted only once a second listing shows no
// sub-keys. The results of the inner calls are not used: if "A\B" cannot be deleted, "A\C" is
// still tried, and the second listing then finds "B" and keeps "A".
bool CRegistry::DeleteKeyTree(HKEY root, const std::string& keyPath) {
    reg::Root store = storeRoot(root);
    std::vector<std::string> names;
    if (reg::subKeyNames(store, keyPath, names) != reg::Status::Ok) return false;
    if (!names.empty()) {
        std::string parent = keyPath;
        if (!parent.empty() && parent.back() != '\\') parent += '\\';
        for (const auto& name : names)
            DeleteKeyTree(root, parent + name);
        // One more look: a sub-key that is still there (it could not be deleted, or another
        // process made it meanwhile) leaves the key in place.
        if (reg::subKeyNames(store, keyPath, names) != reg::Status::Ok || !names.empty())
            return false;
    }
    // The key goes with its values.
    reg::Status st = reg::deleteKey(store, keyPath);
    return st == reg::Status::Ok;
}

std::vector<std::string> CRegistry::GetKeyNames(HKEY root, const std::string& keyPath) {
    std::vector<std::string> names;
    reg::subKeyNames(storeRoot(root), keyPath, names);
    return names;
}

HKEY CRegistry::ProcessRoot() {
    return static_cast<HKEY>(processRoot.load());
}

void CRegistry::SetAdminTest(std::function<bool()> test) {
    std::lock_guard lock(adminTestMutex);
    adminTest = std::move(test);
}

// Accessors that already exist keep the root they copied.
void CRegistry::ResetRoot() {
    processRoot.store(HKEY_PROCESS_ROOT);
}

std::string ScramblerKeyWord() {
    // Always the user's: every program of the user must scramble with the same word, and some
    // of them never choose the machine root.
    CRegistry r(HKEY_CURRENT_USER);
    r.SetBasePath(CRegistry::kProductKey);
    // Read without a default on purpose of the fallback below: the built-in word is returned but
    // not written to the store, and an empty stored word counts as not set.
    std::string word = r.ReadString("ScramblerKeyWord");
    return word.empty() ? std::string(CTString::DefaultKeyWord()) : word;
}

namespace {
// The constant exists for the side effect of its initialiser, which registers the provider during
// static initialisation; the comma expression only supplies a value for it.
[[maybe_unused]] const bool keyWordProviderInstalled =
    (CTString::SetKeyWordProvider(ScramblerKeyWord), true);
} // namespace
