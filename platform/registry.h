#pragma once

// The settings registry: hierarchical keys holding named values, in two roots (the user's and
// the machine's). Key paths and value names compare without regard to ASCII case and keep the
// spelling they were made with. Each root is one SQLite store; every call below is one
// transaction, so processes can share a store safely.
//
// Stores: $DOVRIN_REGISTRY_DIR/user.db and machine.db when that variable is set; otherwise
// $XDG_CONFIG_HOME/pellix/registry.db for the user and /var/lib/pellix/registry.db for the
// machine. Folders are made 0700, store files 0600, and a store of ours (its WAL files and its
// folder too) is made so again whenever it is opened. A file that is not a store is never
// replaced: calls on it fail, and one message about it goes to stderr.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

enum class Root { User, Machine };

// Kinds of value. Texts and raw bytes are kept apart: reading one as the other fails.
enum class Kind : int { String = 1, Binary = 3 };

enum class Status {
    Ok,
    NotFound, // the key (or the value) does not exist
    NotEmpty, // deleteKey on a key that still has sub-keys
    Failed,   // the store cannot be opened, read or written
    Exists,   // createKeyWithValues on a key that is there already
};

struct Value {
    Kind kind = Kind::String;
    std::string data;
};

struct NamedValue {
    std::string name;
    Value value;
};

// The store file of a root.
std::string storePath(Root root);

// A key path split at "\"; empty parts are dropped, so "" and "\" are the root itself.
std::vector<std::string> splitKeyPath(std::string_view path);

// Makes the key and any missing parents.
Status createKey(Root root, std::string_view path);
// Makes a new key with all its values in one transaction, so no other reader ever sees it
// half-written; Exists (and nothing written) when the key is there already. Without createOnly
// the key may exist (or is made) and the values are written over, still all or none.
Status createKeyWithValues(Root root, std::string_view path, const std::vector<NamedValue>& values,
                           bool createOnly = true);
// Tests: a check run inside every createKeyWithValues transaction after its values are written;
// true makes the transaction fail and roll back. Empty: none.
void setBatchFaultForTests(bool (*fault)());
// Ok when the key exists, NotFound when not.
Status keyExists(Root root, std::string_view path);

// Reads one value. With createKey a missing key is made first (the value is still NotFound).
Status readValue(Root root, std::string_view path, std::string_view name, Value& out,
                 bool createKey = false);
// Writes one value, making the key when missing.
Status writeValue(Root root, std::string_view path, std::string_view name, const Value& value);
// Deletes one value; NotFound when it was not there. With createKey a missing key is made.
Status deleteValue(Root root, std::string_view path, std::string_view name, bool createKey = false);

// Deletes a key that has no sub-keys, with its values; NotEmpty when it has sub-keys.
// The root itself cannot be deleted.
Status deleteKey(Root root, std::string_view path);
// Deletes a key with everything below it, in one transaction.
Status deleteTree(Root root, std::string_view path);

// The names of a key's sub-keys, sorted without case.
Status subKeyNames(Root root, std::string_view path, std::vector<std::string>& out);
// A key's values, sorted by name without case.
Status values(Root root, std::string_view path, std::vector<NamedValue>& out);

// Closes this thread's connections (the next call opens them again).
void closeConnections();

// Start at log-on. The system kept this as a value of the desktop's Run key; here it is a
// desktop entry "<name lower case>.desktop" in $XDG_CONFIG_HOME/autostart that runs the program.
std::string autostartFile(std::string_view name);
// Ok when the entry exists, NotFound when not.
Status autostartExists(std::string_view name);
// Writes the entry (temporary file, then rename).
Status writeAutostart(std::string_view name, std::string_view programPath);
// Removes the entry; NotFound when there was none.
Status deleteAutostart(std::string_view name);
// The Exec value of a desktop entry that runs the program without arguments.
std::string desktopExecValue(std::string_view programPath);

} // namespace platform::registry
