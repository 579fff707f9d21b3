// dvreg: lists and edits the settings registry from a shell.
//
//   dvreg [--user|--machine] list KEY | get KEY NAME | set [--binary] KEY NAME VALUE
//         | delete KEY [NAME] | dump KEY
//
// Keys take "\" or "/" between their parts; keys and names compare without case. Binary values
// are written and shown as hex. Exit status: 0 done, 1 not found, 2 usage or store error.

#include "platform/registry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace reg = platform::registry;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitError = 2;

const char* const kUsage =
    "usage: dvreg [--user|--machine] COMMAND\n"
    "  list KEY                      sub-keys (ending in \\) and values of KEY\n"
    "  get KEY NAME                  one value (binary values as hex)\n"
    "  set [--binary] KEY NAME VALUE write a text value, or with --binary a hex value\n"
    "  delete KEY [NAME]             delete one value, or KEY with everything below it\n"
    "  dump KEY                      KEY and everything below it\n"
    "Keys take \\ or / between parts; keys and names compare without case.\n"
    "Exit status: 0 done, 1 not found, 2 usage or store error.\n";

// Hands back the error status so main() can end with "return usage()". The text goes to stderr
// here, while --help prints the same text to stdout and exits 0.
int usage() {
    std::fputs(kUsage, stderr);
    return kExitError;
}

// Only the slashes change: "a//b/" keeps its doubled and trailing separators, now as backslashes.
// tidyKey() removes those where the path is shown or joined to a sub-key.
std::string keyPath(std::string_view arg) {
    std::string out(arg);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: as a negative char, 0xff would shift to a negative index into
    // digits. 0x1f gives digits[1] and digits[15], so "1f".
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex digits, blanks between bytes allowed; false when it is not hex.
bool parseHex(std::string_view text, std::string& out) {
    out.clear();
    // Holds the first digit of a byte until the second arrives, -1 when none waits. For "0a ff", 0
    // is kept, then 0 * 16 + 10 is appended. A blank is refused while a digit waits, so "0 a"
    // fails.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (high >= 0) return false;
            continue;
        }
        int d = hexDigit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            out += static_cast<char>(high * 16 + d);
            high = -1;
        }
    }
    // An odd number of digits leaves one waiting and fails. Empty or all-blank text succeeds with
    // no bytes. After a failure, out may still hold the bytes read before it.
    return high < 0;
}

// A text value on one line: control characters escaped.
std::string shown(std::string_view text) {
    std::string out;
    // Read as unsigned so that bytes from 0x80 up, such as those of UTF-8 text, don't compare as
    // less than 0x20 and pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string valueLine(const reg::NamedValue& v) {
    if (v.value.kind == reg::Kind::Binary) return v.name + "=hex:" + hex(v.value.data);
    return v.name + "=" + shown(v.value.data);
}

// Prints nothing for Ok, so callers can pass a store result straight through as the exit status.
// The failing states are spelled out instead of using a default, which lets a compiler warn when
// Status gains a value.
int exitFor(reg::Status st, const std::string& what) {
    switch (st) {
    case reg::Status::Ok:
        return kExitOk;
    case reg::Status::NotFound:
        std::fprintf(stderr, "dvreg: %s not found\n", what.c_str());
        return kExitNotFound;
    case reg::Status::NotEmpty:
    case reg::Status::Failed:
    case reg::Status::Exists:
        break;
    }
    std::fprintf(stderr, "dvreg: the settings store failed on %s\n", what.c_str());
    return kExitError;
}

int list(reg::Root root, const std::string& key) {
    std::vector<std::string> keys;
    std::vector<reg::NamedValue> vals;
    // Both lists are read before the first line is printed, so a failure in either leaves stdout
    // empty.
    reg::Status st = reg::subKeyNames(root, key, keys);
    if (st == reg::Status::Ok) st = reg::values(root, key, vals);
    if (st != reg::Status::Ok) return exitFor(st, "key " + key);
    for (const auto& k : keys)
        std::printf("%s\\\n", k.c_str());
    for (const auto& v : vals)
        std::printf("%s\n", valueLine(v).c_str());
    return kExitOk;
}

// Walks depth first, a key's values before its sub-keys. The heading waits until both reads have
// succeeded, so a key that vanished leaves no empty heading. first marks the key the user named:
// it gets no blank line ahead of it, and its absence is an error.
reg::Status dumpKey(reg::Root root, const std::string& key, bool first) {
    std::vector<std::string> keys;
    std::vector<reg::NamedValue> vals;
    reg::Status st = reg::subKeyNames(root, key, keys);
    if (st == reg::Status::Ok) st = reg::values(root, key, vals);
    // A sub-key that another process deleted meanwhile is simply gone.
    if (st == reg::Status::NotFound && !first) return reg::Status::Ok;
    if (st != reg::Status::Ok) return st;
    std::printf("%s[%s]\n", first ? "" : "\n", key.c_str());
    for (const auto& v : vals)
        std::printf("%s\n", valueLine(v).c_str());
    for (const auto& k : keys) {
        // The root is the empty path, and joining it like the others would put a separator in
        // front. "" and "A" give "A"; "A" and "B" give "A\B".
        std::string sub = key.empty() ? k : key + "\\" + k;
        st = dumpKey(root, sub, false);
        // The first real error ends the whole walk. What was printed before it stays on stdout, so
        // only the exit status tells that the dump is incomplete.
        if (st != reg::Status::Ok) return st;
    }
    return reg::Status::Ok;
}

// The key as given, without a trailing or doubled separator.
std::string tidyKey(const std::string& key) {
    std::string out;
    for (const auto& part : reg::splitKeyPath(key)) {
        if (!out.empty()) out += '\\';
        out += part;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // These views point into argv, which lives as long as the program, so nothing is copied here.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    reg::Root root = reg::Root::User;
    size_t i = 0;
    // Options count only ahead of the command, and the last of --user and --machine wins. An
    // unknown option is taken as the command and ends in usage() below.
    for (; i < args.size(); ++i) {
        if (args[i] == "--user")
            root = reg::Root::User;
        else if (args[i] == "--machine")
            root = reg::Root::Machine;
        else if (args[i] == "-h" || args[i] == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else
            break;
    }
    if (i >= args.size()) return usage();
    std::string_view cmd = args[i++];
    std::vector<std::string_view> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());

    if (cmd == "list" && rest.size() == 1) return list(root, tidyKey(keyPath(rest[0])));
    if (cmd == "dump" && rest.size() == 1) {
        std::string key = tidyKey(keyPath(rest[0]));
        // dumpKey() returns only a status, so the message names the key the user gave even when a
        // sub-key failed.
        return exitFor(dumpKey(root, key, true), "key " + key);
    }
    if (cmd == "get" && rest.size() == 2) {
        std::string key = keyPath(rest[0]);
        reg::Value v;
        reg::Status st = reg::readValue(root, key, rest[1], v);
        if (st != reg::Status::Ok) return exitFor(st, "value " + std::string(rest[1]));
        // Unlike list and dump, text comes out unescaped, so a script gets the value itself plus
        // one newline. fwrite with a length also carries NUL bytes, where printf with %s would
        // stop.
        std::string text = v.kind == reg::Kind::Binary ? hex(v.data) : v.data;
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        return kExitOk;
    }
    if (cmd == "set") {
        // The flag is recognised only directly after set. It is removed before the count, so KEY,
        // NAME and VALUE sit at the same indexes in both forms.
        bool binary = !rest.empty() && rest[0] == "--binary";
        if (binary) rest.erase(rest.begin());
        if (rest.size() != 3) return usage();
        reg::Value v;
        if (binary) {
            v.kind = reg::Kind::Binary;
            if (!parseHex(rest[2], v.data)) {
                std::fprintf(stderr, "dvreg: %.*s is not hex\n", static_cast<int>(rest[2].size()),
                             rest[2].data());
                return kExitError;
            }
        } else {
            v.data = std::string(rest[2]);
        }
        return exitFor(reg::writeValue(root, keyPath(rest[0]), rest[1], v),
                       "value " + std::string(rest[1]));
    }
    if (cmd == "delete" && (rest.size() == 1 || rest.size() == 2)) {
        std::string key = keyPath(rest[0]);
        if (rest.size() == 2)
            return exitFor(reg::deleteValue(root, key, rest[1]), "value " + std::string(rest[1]));
        // A path such as "/" has no parts and would make deleteTree() start at the root. The test
        // follows the two-argument form, so a single value in the root can still be deleted.
        if (reg::splitKeyPath(key).empty()) {
            std::fputs("dvreg: the root cannot be deleted\n", stderr);
            return kExitError;
        }
        return exitFor(reg::deleteTree(root, key), "key " + tidyKey(key));
    }
    return usage();
}
