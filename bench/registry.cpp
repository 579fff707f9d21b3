// Settings reads and writes through CRegistry on a store of 10100 keys (100 profiles of 100
// sub-keys, the size can be given in profiles), against a raw SQLite program on a flat table
// (key path, name) -> value with the same journal and synchronous settings and the same
// case-insensitive matching: a prepared point lookup for a read, an upsert in its own
// transaction for a write. Goals: reads and writes each at most 1.5 times the raw program's.
//
//   registry [--pairs N] [profiles]

#include "foundation/core/registry.h"
#include "bench/paired.h"
#include "platform/registry.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A profile is a key of its own beside its sub-keys, so 100 profiles make 100 * (100 + 1) = 10100
// keys.
constexpr int kKeysPerProfile = 100;
// Calls in one timed run. The per-call figures at the end divide by these same two counts.
constexpr int kReads = 20000;
constexpr int kWrites = 1000;

std::string profileName(int p) {
    return "Profile" + std::to_string(p);
}

// Our store, filled through CRegistry.
void fillOurs(int profiles) {
    for (int p = 0; p < profiles; ++p) {
        CRegistry r;
        r.SetSubKey(profileName(p));
        r.WriteString("MonitorDigits", "1");
        r.WriteString("Name", "Profile " + std::to_string(p));
        for (int k = 0; k < kKeysPerProfile; ++k) {
            CRegistry sub;
            sub.SetSubKey(profileName(p) + "\\Key" + std::to_string(k));
            sub.WriteString("Value", std::to_string(k));
        }
    }
}

// The raw program: one table, one prepared statement per operation.
class Flat {
public:
    // The table has to exist before the statements are prepared, because SQLite compiles them
    // against the schema. The results of the single steps are not looked at here: a failed prepare
    // leaves its pointer null, and ok() reports that.
    explicit Flat(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        // NOCASE on the columns carries over to the primary key's index, so a lookup in another
        // case is still an index search, and an upsert of "counter" hits the row "Counter". It
        // folds ASCII letters only.
        exec("CREATE TABLE IF NOT EXISTS vals(path TEXT NOT NULL COLLATE NOCASE, name TEXT NOT "
             "NULL COLLATE NOCASE, kind INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(path, "
             "name))");
        sqlite3_prepare_v3(db_, "SELECT kind, data FROM vals WHERE path = ?1 AND name = ?2", -1,
                           SQLITE_PREPARE_PERSISTENT, &read_, nullptr);
        // `excluded` is the row the insert would have added. On a conflict only kind and data
        // change, and the row keeps the spelling of its first insert. The fixed kind 1 is the one
        // read() accepts.
        sqlite3_prepare_v3(db_,
                           "INSERT INTO vals(path, name, kind, data) VALUES(?1, ?2, 1, ?3) ON "
                           "CONFLICT(path, name) DO UPDATE SET kind = excluded.kind, data = "
                           "excluded.data",
                           -1, SQLITE_PREPARE_PERSISTENT, &write_, nullptr);
    }
    // The statements go first: sqlite3_close refuses to close a connection that still has
    // unfinalized ones. Finalizing a null statement does nothing.
    ~Flat() {
        sqlite3_finalize(read_);
        sqlite3_finalize(write_);
        sqlite3_close(db_);
    }
    bool ok() const { return read_ && write_; }

    // One transaction around all rows, 102 per profile; without it every write would commit
    // separately. The keys end in a backslash and must match what CRegistry::KeyPath returns,
    // apart from case, since main looks rows up by that path.
    void fill(int profiles, const std::string& base) {
        exec("BEGIN");
        for (int p = 0; p < profiles; ++p) {
            const std::string key = base + profileName(p) + "\\";
            write(key, "MonitorDigits", "1");
            write(key, "Name", "Profile " + std::to_string(p));
            for (int k = 0; k < kKeysPerProfile; ++k)
                write(key + "Key" + std::to_string(k) + "\\", "Value", std::to_string(k));
        }
        exec("COMMIT");
    }

    // Gives an empty string for a missing row, a kind other than 1 and empty data alike.
    std::string read(const std::string& path, const std::string& name) {
        sqlite3_bind_text(read_, 1, path.data(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(read_, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
        std::string out;
        if (sqlite3_step(read_) == SQLITE_ROW) {
            const void* p = sqlite3_column_blob(read_, 1);
            const int n = sqlite3_column_bytes(read_, 1);
            if (p && n > 0 && sqlite3_column_int(read_, 0) == 1)
                out.assign(static_cast<const char*>(p), std::size_t(n));
        }
        // The blob pointer is valid only until the statement is stepped or reset, so the text is
        // copied out before this.
        sqlite3_reset(read_);
        return out;
    }
    // Outside a BEGIN the single step is a whole transaction, and SQLITE_DONE means it was
    // committed. The reset lets the statement take new bindings for the next call.
    bool write(const std::string& path, const std::string& name, const std::string& text) {
        sqlite3_bind_text(write_, 1, path.data(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(write_, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(write_, 3, text.data(), int(text.size()), SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(write_) == SQLITE_DONE;
        sqlite3_reset(write_);
        return ok;
    }

private:
    void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* read_ = nullptr;
    sqlite3_stmt* write_ = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    int pairs = 9;
    const int profiles = int(bench::sizes(argc, argv, {100}, pairs).front());
    char tmpl[] = "/tmp/bench-registry-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template must be a writable array.
    const std::filesystem::path folder = ::mkdtemp(tmpl);
    ::setenv("DOVRIN_REGISTRY_DIR", folder.c_str(), 1);
    fillOurs(profiles);
    const std::string base = CRegistry().BasePath();
    int result = 0;
    {
        // The enclosing block closes this database before the folder that holds it is removed.
        Flat flat((folder / "flat.db").string());
        if (!flat.ok()) return 2;
        flat.fill(profiles, base);

        const int middle = profiles / 2;
        CRegistry ours;
        ours.SetSubKey(profileName(middle));
        const std::string path = ours.KeyPath();
        // The paths as callers spell them, not as stored.
        std::string mixed = path;
        for (char& ch : mixed)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        // Equal answers alone would also pass if both stores returned nothing, so the second test
        // demands the exact text, through a lower-case path and name.
        if (ours.ReadString("Name") != flat.read(path, "Name") ||
            flat.read(mixed, "name") != "Profile " + std::to_string(middle)) {
            std::fprintf(stderr, "the two stores do not answer alike\n");
            return 2;
        }
        // Adds up the lengths read, so the results are used; a total of 0 after all runs means no
        // read returned text, and the run fails.
        std::size_t sink = 0;
        bench::Pairs reads;
        bench::runPairs(
            pairs,
            [&](bench::Cost& c) {
                c = bench::measure([&] {
                    for (int i = 0; i < kReads; ++i)
                        sink += ours.ReadString("Name").size();
                    return true;
                });
                return true;
            },
            [&](bench::Cost& c) {
                c = bench::measure([&] {
                    for (int i = 0; i < kReads; ++i)
                        sink += flat.read(path, "Name").size();
                    return true;
                });
                return true;
            },
            reads);

        CRegistry writer;
        // With 100 profiles the writes go to Profile33 while the reads used Profile50.
        writer.SetSubKey(profileName(profiles / 3));
        const std::string writePath = writer.KeyPath();
        // Shared by both sides and never reset, so each write stores a value not written before.
        int counter = 0;
        bench::Pairs writes;
        bench::runPairs(
            pairs,
            [&](bench::Cost& c) {
                bool ok = true;
                c = bench::measure([&] {
                    // The loop stops at the first failed write, and the lambda passes the failure
                    // on to runPairs.
                    for (int i = 0; i < kWrites && ok; ++i)
                        ok = writer.WriteString("Counter", std::to_string(++counter)) != "0";
                    return ok;
                });
                return ok;
            },
            [&](bench::Cost& c) {
                bool ok = true;
                c = bench::measure([&] {
                    for (int i = 0; i < kWrites && ok; ++i)
                        ok = flat.write(writePath, "Counter", std::to_string(++counter));
                    return ok;
                });
                return ok;
            },
            writes);
        // A failed write still lets the figures be printed, but the 2 set here outranks the
        // verdict below.
        if (writes.ours.size() != std::size_t(pairs)) {
            std::fprintf(stderr, "a write failed\n");
            result = 2;
        }
        if (sink == 0) result = 2;

        std::printf("%d keys, median of %d pairs\n", profiles * (kKeysPerProfile + 1), pairs);
        // Microseconds per call: 0.1 s for 20000 calls is 5 us.
        auto perCall = [](double seconds, int n) { return seconds / n * 1e6; };
        bench::printPairs("ReadString, " + std::to_string(kReads) + " calls", reads, 1.5);
        std::printf("%-44s %.2f us a read against %.2f us\n", "", perCall(reads.oursWall(), kReads),
                    perCall(reads.theirsWall(), kReads));
        bench::printPairs("WriteString, " + std::to_string(kWrites) + " calls", writes, 1.5);
        std::printf("%-44s %.2f us a write against %.2f us\n", "",
                    perCall(writes.oursWall(), kWrites), perCall(writes.theirsWall(), kWrites));
        platform::registry::closeConnections();
        // The worse ratio decides: 1.2 for reads and 1.6 for writes is judged as 1.6 against the
        // goal of 1.5.
        const int verdict = bench::finish(std::max(reads.ratio(), writes.ratio()), 1.5);
        if (!result) result = verdict;
    }
    std::filesystem::remove_all(folder);
    return result;
}
