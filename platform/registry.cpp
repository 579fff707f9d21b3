#include "platform/registry.h"

#include "platform/paths.h"
#include "platform/text.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace platform::registry {

namespace {

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 5000;
constexpr sqlite3_int64 kRootId = 0; // the root key has no row; top-level keys have parent 0

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// One message per store and process: a broken store would otherwise flood the output.
void reportOnce(const std::string& path, const std::string& what) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    if (!reported.insert(path).second) return;
    std::fprintf(stderr, "settings store %s cannot be used (%s); it is left as it is\n",
                 path.c_str(), what.c_str());
}

enum Query : int {
    kBegin,
    kBeginImmediate,
    kCommit,
    kRollback,
    kFindKey,
    kInsertKey,
    kReadValue,
    kWriteValue,
    kDeleteValue,
    kHasChild,
    kDeleteKeyValues,
    kDeleteKeyRow,
    kListKeys,
    kListValues,
    kDeleteTreeValues,
    kDeleteTreeKeys,
    kSnapshot,
    kQueryCount
};

constexpr std::array<const char*, kQueryCount> kSql = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT id FROM keys WHERE parent = ?1 AND name = ?2",
    "INSERT INTO keys(parent, name) VALUES(?1, ?2)",
    "SELECT kind, data FROM vals WHERE key = ?1 AND name = ?2",
    "INSERT INTO vals(key, name, kind, data) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(key, name) DO UPDATE SET kind = excluded.kind, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND name = ?2",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "DELETE FROM vals WHERE key = ?1",
    "DELETE FROM keys WHERE id = ?1",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY name, id",
    "SELECT name, kind, data FROM vals WHERE key = ?1 ORDER BY name",
    "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = "
    "t.id) DELETE FROM vals WHERE key IN (SELECT id FROM t)",
    "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = "
    "t.id) DELETE FROM keys WHERE id IN (SELECT id FROM t)",
    "SELECT 1 FROM keys LIMIT 1",
};

constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS keys("
                                " id INTEGER PRIMARY KEY,"
                                " parent INTEGER NOT NULL,"
                                " name TEXT NOT NULL COLLATE NOCASE,"
                                " UNIQUE(parent, name));"
                                "CREATE TABLE IF NOT EXISTS vals("
                                " key INTEGER NOT NULL,"
                                " name TEXT NOT NULL COLLATE NOCASE,"
                                " kind INTEGER NOT NULL,"
                                " data BLOB NOT NULL,"
                                " UNIQUE(key, name));";

class Connection {
public:
    ~Connection() { close(); }

    bool isOpenOn(const std::string& path) const { return db_ && path_ == path; }

    // Opens the store; false (with the reason reported) when it cannot be used.
    bool open(const std::string& path) {
        close();
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            reportOnce(path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            sqlite3_close(db);
            return false;
        }
        db_ = db;
        path_ = path;
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        sqlite3_extended_result_codes(db_, 1);
        if (!setUp()) {
            reportOnce(path, lastError());
            close();
            return false;
        }
        return true;
    }

    void close() {
        forgetKeys();
        for (auto& s : stmts_) {
            sqlite3_finalize(s);
            s = nullptr;
        }
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        path_.clear();
    }

    sqlite3_stmt* stmt(Query q) {
        sqlite3_stmt*& s = stmts_[q];
        if (!s && sqlite3_prepare_v3(db_, kSql[q], -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
                      SQLITE_OK)
            s = nullptr;
        return s;
    }

    sqlite3* db() const { return db_; }
    std::string lastError() const { return db_ ? sqlite3_errmsg(db_) : "not open"; }
    int lastCode() const { return db_ ? sqlite3_errcode(db_) : SQLITE_ERROR; }
    const std::string& path() const { return path_; }

    // Key ids by lower-case key path, valid while the store's data version is the one they
    // were found at. The version counts every commit, this connection's and other
    // processes', and is only current inside a transaction (or a statement being run).
    unsigned dataVersion() const {
        unsigned v = 0;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &v) != SQLITE_OK)
            return versionUnknown_;
        return v;
    }
    // Inside a transaction: drops the ids when the store changed since they were found.
    void syncKeys() {
        const unsigned v = dataVersion();
        if (v != keysVersion_ || v == versionUnknown_) {
            keyIds_.clear();
            keysVersion_ = v;
        }
    }
    // After a commit of this connection that removed no key: the ids stay valid.
    void keepKeys() { keysVersion_ = dataVersion(); }
    void forgetKeys() {
        keyIds_.clear();
        keysVersion_ = versionUnknown_;
    }
    bool keysCurrent() const {
        return keysVersion_ != versionUnknown_ && dataVersion() == keysVersion_;
    }
    sqlite3_int64 cachedKey(const std::string& path) const {
        auto it = keyIds_.find(path);
        return it == keyIds_.end() ? -1 : it->second;
    }
    void cacheKey(const std::string& path, sqlite3_int64 id) {
        if (keyIds_.size() >= kMaxCachedKeys) keyIds_.clear();
        keyIds_.emplace(path, id);
    }

private:
    static constexpr unsigned versionUnknown_ = ~0u;
    static constexpr std::size_t kMaxCachedKeys = 4096;

    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == 0; }

    bool setUp() {
        // The journal mode is kept in the file: only the first opener switches it. A store
        // that cannot switch now still works in rollback mode, so that is not an error.
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &s, nullptr) != SQLITE_OK)
            return false;
        int rc = sqlite3_step(s);
        std::string mode =
            rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "";
        sqlite3_finalize(s);
        if (rc != SQLITE_ROW) return false;
        if (mode != "wal") exec("PRAGMA journal_mode=WAL");
        if (!exec("PRAGMA synchronous=NORMAL")) return false;

        if (!exec("BEGIN IMMEDIATE")) return false;
        int version = -1;
        if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK) {
            if (sqlite3_step(s) == SQLITE_ROW) version = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
        }
        bool ok = version >= 0;
        if (ok && version == 0) {
            ok = exec(kSchema) &&
                 exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
        } else if (ok && version > kSchemaVersion) {
            exec("ROLLBACK");
            reportOnce(path_, "made by a newer version of the program");
            return false;
        }
        if (!ok) {
            std::string err = lastError();
            exec("ROLLBACK");
            reportOnce(path_, err);
            return false;
        }
        return exec("COMMIT");
    }

    sqlite3* db_ = nullptr;
    std::string path_;
    std::array<sqlite3_stmt*, kQueryCount> stmts_{};
    std::unordered_map<std::string, sqlite3_int64> keyIds_;
    unsigned keysVersion_ = versionUnknown_;
};

// One connection per root per thread: settings are read off the UI thread as well.
struct ThreadConnections {
    Connection user;
    Connection machine;
    Connection& of(Root root) { return root == Root::User ? user : machine; }
};

// The thread's connections live until the thread ends. A call made after that (from the
// destructor of a static object, say) gets a connection of its own for that one call.
thread_local ThreadConnections* tlsConnections = nullptr;
thread_local bool tlsEnded = false;
struct ThreadConnectionsOwner {
    ~ThreadConnectionsOwner() {
        delete tlsConnections;
        tlsConnections = nullptr;
        tlsEnded = true;
    }
};
thread_local ThreadConnectionsOwner tlsOwner;

ThreadConnections* threadConnections() {
    if (!tlsConnections && !tlsEnded) {
        (void)&tlsOwner; // registers the owner's destructor for this thread
        tlsConnections = new ThreadConnections;
    }
    return tlsConnections;
}

bool prepareStoreFile(const std::string& path) {
    std::string folder = folderOf(path);
    if (!makeFolders(folder, 0700)) return false;
    if (fileExists(path)) return true;
    // Made here so the store (and the WAL files, which take its mode) are owner-only.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
}

// A store we own stays owner-only whatever made it (a backup restored, a umask of 022): the
// store file, its WAL files and its folder lose the group's and others' bits. Done before the
// store is opened, so WAL files made then take the store's mode.
void tightenStore(const std::string& path) {
    const uid_t me = ::geteuid();
    auto tighten = [me](const std::string& p, bool folder) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || st.st_uid != me) return;
        if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return;
        if (st.st_mode & 077) ::chmod(p.c_str(), st.st_mode & 0700);
    };
    tighten(folderOf(path), true);
    for (const char* suffix : {"", "-wal", "-shm"})
        tighten(path + suffix, false);
}

// The thread's connection to the root's store. A read on a store that does not exist yet
// makes nothing and answers NotFound.
Connection* connection(Root root, bool write, Status& status,
                       std::unique_ptr<Connection>& oneCall) {
    std::string path = storePath(root);
    ThreadConnections* conns = threadConnections();
    if (!conns) oneCall = std::make_unique<Connection>();
    Connection& c = conns ? conns->of(root) : *oneCall;
    if (c.isOpenOn(path)) return &c;
    c.close();
    if (!fileExists(path)) {
        if (!write) {
            status = Status::NotFound;
            return nullptr;
        }
        if (!prepareStoreFile(path)) {
            reportOnce(path, std::string("cannot create it: ") + std::strerror(errno));
            status = Status::Failed;
            return nullptr;
        }
    }
    tightenStore(path);
    if (!c.open(path)) {
        status = Status::Failed;
        return nullptr;
    }
    return &c;
}

// A prepared statement in use: reset and unbound when it goes out of scope.
class Use {
public:
    Use(Connection& c, Query q) : s_(c.stmt(q)) {}
    ~Use() {
        if (s_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return s_ != nullptr; }
    sqlite3_stmt* get() const { return s_; }
    Use& bind(int i, sqlite3_int64 v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Use& bind(int i, std::string_view text) {
        sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Use& bindBlob(int i, std::string_view bytes) {
        // A zero-length blob still has to be a blob, not NULL.
        if (bytes.empty())
            sqlite3_bind_zeroblob(s_, i, 0);
        else
            sqlite3_bind_blob(s_, i, bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return sqlite3_step(s_); }

private:
    sqlite3_stmt* s_;
};

bool run(Connection& c, Query q) {
    Use u(c, q);
    return u && u.step() == SQLITE_DONE;
}

std::string columnBytes(sqlite3_stmt* s, int col) {
    const void* p = sqlite3_column_blob(s, col);
    int n = sqlite3_column_bytes(s, col);
    return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n))
                      : std::string();
}

// A store error inside a transaction.
struct Failure {};

// The cache's name of a key path: its parts in lower case (the store's NOCASE folds ASCII
// letters only), joined by "\\". The same for a path and for its split parts.
void addKeyPart(std::string& name, std::string_view part) {
    if (!name.empty()) name += '\\';
    for (char ch : part)
        name += ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
}
std::string keyName(const std::vector<std::string>& parts) {
    std::string name;
    for (const auto& part : parts)
        addKeyPart(name, part);
    return name;
}
std::string keyName(std::string_view path) {
    std::string name;
    name.reserve(path.size());
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) addKeyPart(name, path.substr(start, end - start));
        start = end + 1;
    }
    return name;
}

// Finds (or, with create, makes) the key; -1 when missing. Inside a transaction that began
// with syncKeys, so the ids it remembers are those of the transaction's view.
sqlite3_int64 resolveKey(Connection& c, const std::vector<std::string>& parts, bool create) {
    if (parts.empty()) return kRootId;
    const std::string name = keyName(parts);
    if (sqlite3_int64 known = c.cachedKey(name); known >= 0) return known;
    sqlite3_int64 id = kRootId;
    for (const auto& part : parts) {
        sqlite3_int64 next = -1;
        {
            Use find(c, kFindKey);
            if (!find) throw Failure{};
            find.bind(1, id).bind(2, part);
            int rc = find.step();
            if (rc == SQLITE_ROW)
                next = sqlite3_column_int64(find.get(), 0);
            else if (rc != SQLITE_DONE)
                throw Failure{};
        }
        if (next < 0) {
            if (!create) return -1;
            Use ins(c, kInsertKey);
            if (!ins) throw Failure{};
            ins.bind(1, id).bind(2, part);
            if (ins.step() != SQLITE_DONE) throw Failure{};
            next = sqlite3_last_insert_rowid(c.db());
        }
        id = next;
    }
    c.cacheKey(name, id);
    return id;
}

bool hasChild(Connection& c, sqlite3_int64 id) {
    Use u(c, kHasChild);
    if (!u) throw Failure{};
    u.bind(1, id);
    int rc = u.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw Failure{};
    return rc == SQLITE_ROW;
}

void exec(Connection& c, Query q, sqlite3_int64 id) {
    Use u(c, q);
    if (!u) throw Failure{};
    u.bind(1, id);
    if (u.step() != SQLITE_DONE) throw Failure{};
}

Status fail(Connection& c) {
    std::string err = c.lastError();
    std::string path = c.path();
    int code = c.lastCode() & 0xff;
    if (c.db() && !sqlite3_get_autocommit(c.db())) run(c, kRollback);
    c.forgetKeys(); // ids made by the rolled-back transaction are gone
    reportOnce(path, err);
    // A store that went bad under us is opened afresh next time; a busy one stays open.
    if (code != SQLITE_BUSY && code != SQLITE_LOCKED) c.close();
    return Status::Failed;
}

// Runs body in one transaction on the root's store. A write starts with BEGIN IMMEDIATE, so
// it waits for other writers up front instead of failing half-way.
template <class Body> Status transact(Connection& c, bool write, Body&& body) {
    if (!run(c, write ? kBeginImmediate : kBegin)) return fail(c);
    Status status;
    try {
        if (!write) { // a read transaction sees the store from its first read on
            Use first(c, kSnapshot);
            if (!first) throw Failure{};
            int rc = first.step();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw Failure{};
        }
        c.syncKeys();
        status = body(c);
    } catch (const Failure&) {
        return fail(c);
    }
    if (!run(c, kCommit)) return fail(c);
    if (write) c.keepKeys(); // a body that removed keys forgot them itself
    return status;
}

enum class Mode {
    Read,          // a read transaction; a missing store is NotFound
    WriteExisting, // a write transaction on a store that exists; a missing store is NotFound
    Write,         // a write transaction; a missing store is made
};

template <class Body> Status transact(Root root, Mode mode, Body&& body) {
    Status status = Status::Ok;
    std::unique_ptr<Connection> oneCall;
    Connection* c = connection(root, mode == Mode::Write, status, oneCall);
    if (!c) return status;
    return transact(*c, mode != Mode::Read, std::forward<Body>(body));
}

std::string homeFolder() {
    std::string home = env("HOME");
    if (home.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    return home;
}

std::string configHome() {
    std::string base = env("XDG_CONFIG_HOME");
    if (base.empty() || base.front() != '/') base = joinPath(homeFolder(), ".config");
    return base;
}

} // namespace

std::string storePath(Root root) {
    std::string dir = env("DOVRIN_REGISTRY_DIR");
    if (!dir.empty()) return joinPath(dir, root == Root::User ? "user.db" : "machine.db");
    if (root == Root::Machine) return "/var/lib/pellix/registry.db";
    return joinPath(configHome(), "pellix/registry.db");
}

std::vector<std::string> splitKeyPath(std::string_view path) {
    return platform::text::splitNonEmpty(path, '\\');
}

Status createKey(Root root, std::string_view path) {
    // A key known to exist needs no write transaction: one read shows the store unchanged.
    {
        Status status = Status::Ok;
        std::unique_ptr<Connection> oneCall;
        Connection* c = connection(root, false, status, oneCall);
        if (c && c->cachedKey(keyName(path)) >= 0) {
            Use u(*c, kSnapshot);
            const int rc = u ? u.step() : SQLITE_ERROR;
            if ((rc == SQLITE_ROW || rc == SQLITE_DONE) && c->keysCurrent()) return Status::Ok;
        }
    }
    auto parts = splitKeyPath(path);
    return transact(root, Mode::Write, [&](Connection& c) {
        resolveKey(c, parts, true);
        return Status::Ok;
    });
}

namespace {
bool (*batchFault)() = nullptr;
}

void setBatchFaultForTests(bool (*fault)()) {
    batchFault = fault;
}

Status createKeyWithValues(Root root, std::string_view path,
                           const std::vector<NamedValue>& values, bool createOnly) {
    auto parts = splitKeyPath(path);
    if (parts.empty()) return Status::Failed;
    return transact(root, Mode::Write, [&](Connection& c) {
        if (createOnly && resolveKey(c, parts, false) >= 0) return Status::Exists;
        sqlite3_int64 id = resolveKey(c, parts, true);
        for (const auto& v : values) {
            Use u(c, kWriteValue);
            if (!u) throw Failure{};
            u.bind(1, id).bind(2, v.name).bind(3, static_cast<sqlite3_int64>(v.value.kind));
            if (v.value.kind == Kind::Binary)
                u.bindBlob(4, v.value.data);
            else
                u.bind(4, v.value.data);
            if (u.step() != SQLITE_DONE) throw Failure{};
        }
        if (batchFault && batchFault()) throw Failure{};
        return Status::Ok;
    });
}

Status keyExists(Root root, std::string_view path) {
    auto parts = splitKeyPath(path);
    Status st = transact(root, Mode::Read, [&](Connection& c) {
        return resolveKey(c, parts, false) < 0 ? Status::NotFound : Status::Ok;
    });
    return st == Status::NotFound && parts.empty() ? Status::Ok : st;
}

Status readValue(Root root, std::string_view path, std::string_view name, Value& out,
                 bool createKey) {
    auto readRow = [&out](sqlite3_stmt* s) {
        out.kind = sqlite3_column_int(s, 0) == static_cast<int>(Kind::Binary) ? Kind::Binary
                                                                              : Kind::String;
        out.data = columnBytes(s, 1);
    };
    // A key found before: one statement, no transaction of our own, trusted only when the
    // store has not changed since the id was found (anything else takes the long way).
    {
        Status status = Status::Ok;
        std::unique_ptr<Connection> oneCall;
        Connection* c = connection(root, false, status, oneCall);
        const sqlite3_int64 id = c ? c->cachedKey(keyName(path)) : -1;
        if (id >= 0) {
            Use u(*c, kReadValue);
            if (u) {
                u.bind(1, id).bind(2, name);
                const int rc = u.step();
                if ((rc == SQLITE_ROW || rc == SQLITE_DONE) && c->keysCurrent()) {
                    if (rc == SQLITE_DONE) return Status::NotFound;
                    readRow(u.get());
                    return Status::Ok;
                }
            }
        }
    }
    auto parts = splitKeyPath(path);
    bool keyFound = false;
    Status st = transact(root, Mode::Read, [&](Connection& c) {
        sqlite3_int64 id = resolveKey(c, parts, false);
        if (id < 0) return Status::NotFound;
        keyFound = true;
        Use u(c, kReadValue);
        if (!u) throw Failure{};
        u.bind(1, id).bind(2, name);
        int rc = u.step();
        if (rc == SQLITE_DONE) return Status::NotFound;
        if (rc != SQLITE_ROW) throw Failure{};
        readRow(u.get());
        return Status::Ok;
    });
    if (st == Status::NotFound && createKey && !keyFound) {
        Status made = registry::createKey(root, path);
        if (made != Status::Ok) return made;
    }
    return st;
}

Status writeValue(Root root, std::string_view path, std::string_view name, const Value& value) {
    auto parts = splitKeyPath(path);
    return transact(root, Mode::Write, [&](Connection& c) {
        sqlite3_int64 id = resolveKey(c, parts, true);
        Use u(c, kWriteValue);
        if (!u) throw Failure{};
        u.bind(1, id).bind(2, name).bind(3, static_cast<sqlite3_int64>(value.kind));
        if (value.kind == Kind::Binary)
            u.bindBlob(4, value.data);
        else
            u.bind(4, value.data);
        if (u.step() != SQLITE_DONE) throw Failure{};
        return Status::Ok;
    });
}

Status deleteValue(Root root, std::string_view path, std::string_view name, bool createKey) {
    auto parts = splitKeyPath(path);
    return transact(root, createKey ? Mode::Write : Mode::WriteExisting, [&](Connection& c) {
        sqlite3_int64 id = resolveKey(c, parts, createKey);
        if (id < 0) return Status::NotFound;
        Use u(c, kDeleteValue);
        if (!u) throw Failure{};
        u.bind(1, id).bind(2, name);
        if (u.step() != SQLITE_DONE) throw Failure{};
        return sqlite3_changes(c.db()) > 0 ? Status::Ok : Status::NotFound;
    });
}

Status deleteKey(Root root, std::string_view path) {
    auto parts = splitKeyPath(path);
    if (parts.empty()) return Status::Failed;
    return transact(root, Mode::WriteExisting, [&](Connection& c) {
        sqlite3_int64 id = resolveKey(c, parts, false);
        if (id < 0) return Status::NotFound;
        if (hasChild(c, id)) return Status::NotEmpty;
        exec(c, kDeleteKeyValues, id);
        exec(c, kDeleteKeyRow, id);
        c.forgetKeys();
        return Status::Ok;
    });
}

Status deleteTree(Root root, std::string_view path) {
    auto parts = splitKeyPath(path);
    if (parts.empty()) return Status::Failed;
    return transact(root, Mode::WriteExisting, [&](Connection& c) {
        sqlite3_int64 id = resolveKey(c, parts, false);
        if (id < 0) return Status::NotFound;
        exec(c, kDeleteTreeValues, id);
        exec(c, kDeleteTreeKeys, id);
        c.forgetKeys();
        return Status::Ok;
    });
}

Status subKeyNames(Root root, std::string_view path, std::vector<std::string>& out) {
    auto parts = splitKeyPath(path);
    out.clear();
    Status st = transact(root, Mode::Read, [&](Connection& c) {
        sqlite3_int64 id = resolveKey(c, parts, false);
        if (id < 0) return Status::NotFound;
        Use u(c, kListKeys);
        if (!u) throw Failure{};
        u.bind(1, id);
        int rc;
        while ((rc = u.step()) == SQLITE_ROW)
            out.push_back(columnBytes(u.get(), 0));
        if (rc != SQLITE_DONE) throw Failure{};
        return Status::Ok;
    });
    return st == Status::NotFound && parts.empty() ? Status::Ok : st;
}

Status values(Root root, std::string_view path, std::vector<NamedValue>& out) {
    auto parts = splitKeyPath(path);
    out.clear();
    Status st = transact(root, Mode::Read, [&](Connection& c) {
        sqlite3_int64 id = resolveKey(c, parts, false);
        if (id < 0) return Status::NotFound;
        Use u(c, kListValues);
        if (!u) throw Failure{};
        u.bind(1, id);
        int rc;
        while ((rc = u.step()) == SQLITE_ROW) {
            NamedValue v;
            v.name = columnBytes(u.get(), 0);
            v.value.kind = sqlite3_column_int(u.get(), 1) == static_cast<int>(Kind::Binary)
                               ? Kind::Binary
                               : Kind::String;
            v.value.data = columnBytes(u.get(), 2);
            out.push_back(std::move(v));
        }
        if (rc != SQLITE_DONE) throw Failure{};
        return Status::Ok;
    });
    return st == Status::NotFound && parts.empty() ? Status::Ok : st;
}

void closeConnections() {
    if (tlsConnections) {
        tlsConnections->user.close();
        tlsConnections->machine.close();
    }
}

std::string autostartFile(std::string_view name) {
    return joinPath(configHome(), "autostart/" + platform::text::asciiLower(name) + ".desktop");
}

Status autostartExists(std::string_view name) {
    return fileExists(autostartFile(name)) ? Status::Ok : Status::NotFound;
}

std::string desktopExecValue(std::string_view programPath) {
    // Quoting rule of the Exec key first, then "%" doubled, then the escapes of a string value
    // (read back in the opposite order).
    std::string quoted = "\"";
    for (char ch : programPath) {
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
        quoted += ch;
    }
    quoted += '"';
    std::string out;
    for (char ch : quoted) {
        switch (ch) {
        case '%':
            out += "%%";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

Status writeAutostart(std::string_view name, std::string_view programPath) {
    std::string file = autostartFile(name);
    std::string folder = folderOf(file);
    if (!makeFolders(folder, 0700)) return Status::Failed;
    std::string text = "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                       "\nExec=" + desktopExecValue(programPath) + "\n";
    std::string tmp = folder + "/." + platform::text::asciiLower(name) + ".desktop.XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return Status::Failed;
    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return Status::Failed;
    }
    return Status::Ok;
}

Status deleteAutostart(std::string_view name) {
    if (::unlink(autostartFile(name).c_str()) == 0) return Status::Ok;
    return errno == ENOENT ? Status::NotFound : Status::Failed;
}

} // namespace platform::registry
