/*
 * Checks CRegSetup, which keeps a profile's settings partly as one binary SETUP_RECORD and partly
 * as named values, and moves the record's legacy fields into named values on the first load. The
 * tests put records into the store, load them, and compare both the record in memory and the
 * stored values. Much of the weight is on failure: a record that could not be read must not be
 * replaced by the defaults held in memory. The last tests cover list columns and the desktop entry
 * for automatic start.
 */
#include "foundation/core/regsetup.h"

#include "foundation/core/process.h"
#include "platform/registry.h"
#include "platform/version.h"
#include "tests/support/dovrintest.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>

namespace reg = platform::registry;

namespace {

const std::string kSettings = CRegistry::kSettingsKey;

// The status of the listing is dropped, so a store that cannot be read looks like a key without
// values. Binary data is replaced by a fixed word, which lets a test compare the whole map without
// spelling out a record.
std::map<std::string, std::string> valuesOf(const std::string& key) {
    std::vector<reg::NamedValue> vals;
    reg::values(reg::Root::User, key, vals);
    std::map<std::string, std::string> out;
    for (const auto& v : vals)
        out[v.name] = v.value.kind == reg::Kind::Binary ? "<binary>" : v.value.data;
    return out;
}

// The non-zero runs of a record as "offset:hex" words.
std::string nonZeroRuns(const SETUP_RECORD& record) {
    // Any object may be read through unsigned char, so this sees padding between the fields too.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < sizeof record; ++i) {
        if (bytes[i] == 0) continue;
        // A run starts at a non-zero byte that is first or follows a zero. Bytes 18 42 08 at
        // offsets 4 to 6 become "4:184208"; a single zero inside a field splits it into two runs.
        if (i == 0 || bytes[i - 1] == 0) out += (out.empty() ? "" : " ") + std::to_string(i) + ":";
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The record is not initialised here, so the tests that compare it with memcmp rely on SetDefaults
// filling every byte, padding included.
SETUP_RECORD defaults() {
    SETUP_RECORD r;
    CRegSetup::SetDefaults(r);
    return r;
}

std::string storedRecordBytes(const std::string& profile) {
    // The read status is not passed on; use this where the value is known to be there.
    reg::Value v;
    reg::readValue(reg::Root::User, kSettings + profile, "Binary", v);
    return v.data;
}

// Runs one statement on the store beside the registry layer.
void storeSql(const std::string& sql) {
    sqlite3* db = nullptr;
    // Opens a connection of its own, so the registry layer meets the change as if another program
    // had made it. A failed ASSERT leaves only this helper, not the test.
    ASSERT_EQ(sqlite3_open(reg::storePath(reg::Root::User).c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    // Freeing a null message does nothing, so this needs no check after a statement that worked.
    sqlite3_free(error);
    sqlite3_close(db);
}

// Puts a file that is no store where the user's store is, and the store back.
void setStoreAside() {
    // An open connection would follow the renamed file and go on reading the good store, so
    // connections are closed first and the next access has to open the path again.
    reg::closeConnections();
    const std::string path = reg::storePath(reg::Root::User);
    ASSERT_EQ(std::rename(path.c_str(), (path + ".aside").c_str()), 0);
    writeFileText(path, std::string(4096, 'x'));
}
void putStoreBack() {
    // Connections are closed here too, so none stays on the false file. The rename then replaces
    // that file with the real store.
    reg::closeConnections();
    const std::string path = reg::storePath(reg::Root::User);
    ASSERT_EQ(std::rename((path + ".aside").c_str(), path.c_str()), 0);
}

} // namespace

class RegSetupTest : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        CRegistry::ResetRoot();
        // Automatic start writes below this folder, so the entry lands in the test's own home.
        setEnv("XDG_CONFIG_HOME", home() + "/config");
    }
    void TearDown() override {
        // The program file is a setting of the whole process, so the path set by the automatic
        // start test must not reach the next one.
        CProcess::SetProgramFile("");
        reg::closeConnections();
        DovrinTest::TearDown();
    }
};

TEST_F(RegSetupTest, ANewProfileMigratesOnceOnItsFirstLoad) {
    CRegSetup store;
    EXPECT_FALSE(store.ProfileExists("Office"));
    EXPECT_TRUE(store.CreateProfile("Office"));
    EXPECT_TRUE(store.ProfileExists("office"));
    EXPECT_EQ(store.KeyPath(), kSettings) << "creating does not switch the store";

    EXPECT_EQ(store.LoadProfile("Office"), kSettings + "Office\\");
    // The new record has no LDPrefix of its own, yet the load gives "1", in the named value and in
    // the record in memory. The stored record keeps its blank field, as the check on saved shows.
    const std::map<std::string, std::string> migrated = {
        {"Binary", "<binary>"}, {"REG031001", "1"}, {"ACodes", ""},
        {"PreDial", ""},        {"LDPrefix", "1"},  {"10Digit", "0"},
    };
    EXPECT_EQ(valuesOf(kSettings + "Office"), migrated);
    EXPECT_EQ(RecordText(store.Record().LegacyLDPrefix), "1");
    // The record is not saved by the load.
    SETUP_RECORD saved;
    // Copies the bytes because a string's buffer need not be aligned for a record; it needs at
    // least sizeof saved bytes there.
    std::memcpy(&saved, storedRecordBytes("Office").data(), sizeof saved);
    EXPECT_EQ(RecordText(saved.LegacyLDPrefix), "");

    // A second load changes no named value, even one the user changed since.
    EXPECT_EQ(store.WriteString("LDPrefix", "9"), "9");
    EXPECT_EQ(store.WriteString("ACodes", "555"), "555");
    auto before = valuesOf(kSettings + "Office");
    // A second object has nothing in memory from the first load, so only what is in the store can
    // hold it back from migrating again.
    CRegSetup other;
    other.LoadProfile("Office");
    EXPECT_EQ(valuesOf(kSettings + "Office"), before);
}

TEST_F(RegSetupTest, LegacyFieldsMigrateAsTheyStand) {
    SETUP_RECORD r = defaults();
    // Adds one bit and keeps the other default flags. The set bit becomes "-1" in 10Digit, where
    // an unset one gave "0" in the test before.
    r.Flags4 |= SETUP_RECORD::kTenDigit;
    SetRecordText(r.LegacyAreaCodes, "212;718");
    // A prefix that is present is taken as it stands; only a blank one turns into "1".
    SetRecordText(r.LegacyLDPrefix, "0");
    SetRecordText(r.LegacyPreDial, "*70");
    CRegSetup store;
    store.WriteProfileRecord("Shop", r);
    store.LoadProfile("Shop");
    EXPECT_EQ(store.ReadValue("10Digit"), "-1");
    EXPECT_EQ(store.ReadValue("ACodes"), "212;718");
    EXPECT_EQ(store.ReadValue("LDPrefix"), "0");
    EXPECT_EQ(store.ReadValue("PreDial"), "*70");
}

TEST_F(RegSetupTest, AShortRecordFillsOnlyItsLength) {
    CRegSetup store;
    // Written beside CRegSetup, because WriteProfileRecord takes a whole record and could not
    // store one of 100 bytes.
    std::string hundred(100, '\xab');
    reg::writeValue(reg::Root::User, kSettings + "Old", "Binary",
                    reg::Value{reg::Kind::Binary, hundred});
    store.LoadProfile("Old");
    const auto* bytes = reinterpret_cast<const unsigned char*>(&store.Record());
    SETUP_RECORD d = defaults();
    const auto* want = reinterpret_cast<const unsigned char*>(&d);
    for (std::size_t i = 0; i < 100; ++i)
        ASSERT_EQ(bytes[i], 0xab) << i;
    // Past the stored bytes the record keeps what it held (the defaults, but the migration's
    // LDPrefix).
    SetRecordText(d.LegacyLDPrefix, "1");
    // Compares everything from byte 100 to the end, so the short record must neither clear nor
    // shift the rest.
    EXPECT_EQ(std::memcmp(bytes + 100, want + 100, sizeof d - 100), 0);
}

TEST_F(RegSetupTest, AnUnusableRecordKeepsTheSettingsInUse) {
    struct Case {
        const char* profile;
        reg::Value value;
    };
    const Case cases[] = {
        {"TooLarge", reg::Value{reg::Kind::Binary, std::string(sizeof(SETUP_RECORD) + 1, '\1')}},
        {"Text", reg::Value{reg::Kind::String, "not a record"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        reg::writeValue(reg::Root::User, kSettings + c.profile, "Binary", c.value);
        CRegSetup store;
        testing::internal::CaptureStderr();
        std::string path;
        // The load still counts as done and gives the new path, unlike a failed read of the store,
        // which gives "0".
        EXPECT_NO_THROW(path = store.LoadProfile(c.profile));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(path, kSettings + c.profile + "\\");
        EXPECT_NE(err.find("Binary"), std::string::npos) << err;
        SETUP_RECORD d = defaults();
        // The migration ran all the same, on the defaults, and filled in the blank prefix.
        SetRecordText(d.LegacyLDPrefix, "1");
        EXPECT_EQ(std::memcmp(&store.Record(), &d, sizeof d), 0);
        EXPECT_EQ(storedRecordBytes(c.profile), c.value.data) << "the stored value stays";
    }
}

TEST_F(RegSetupTest, SavesReportAStoreThatWroteNothing) {
    CRegSetup store;
    ASSERT_TRUE(store.CreateProfile("Office"));
    ASSERT_EQ(store.LoadProfile("Office"), kSettings + "Office\\");
    setStoreAside();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.SaveProfile());
    EXPECT_FALSE(store.WriteProfileRecord("Office", defaults()));
    EXPECT_FALSE(store.CreateProfile("Shop"));
    // Ends the capture; the messages themselves are not checked here.
    testing::internal::GetCapturedStderr();
    putStoreBack();
    // A failed save does not block later ones, in contrast to a failed load.
    EXPECT_TRUE(store.SaveProfile());
}

TEST_F(RegSetupTest, AFailedReadIsNoMissingRecordAndIsNotSavedOver) {
    SETUP_RECORD stored = defaults();
    // A value that differs from the default, so the check at the end of each case can tell a
    // loaded record from the defaults.
    stored.FlashSeconds = 42;
    {
        CRegSetup writer;
        ASSERT_TRUE(writer.WriteProfileRecord("Office", stored));
        // The migration happens here, so the loads in the cases below have nothing left to add and
        // ACodes can be changed safely from its migrated state.
        writer.LoadProfile("Office");
        ASSERT_EQ(writer.WriteString("ACodes", "212"), "212");
    }
    const std::string bytes = storedRecordBytes("Office");
    // Each case breaks the store and mends it again. In the first the file cannot be opened as a
    // store; in the second it opens, but the table of values is missing, so the query fails.
    struct Case {
        const char* name;
        std::function<void()> fail, mend;
    };
    const Case cases[] = {
        {"the store cannot be opened", setStoreAside, putStoreBack},
        {"the record cannot be read", [] { storeSql("ALTER TABLE vals RENAME TO vals_aside"); },
         [] { storeSql("ALTER TABLE vals_aside RENAME TO vals"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRegSetup store;
        c.fail();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(store.ProfileExists("Office")) << "a failed read would make it anew";
        // The "0" and LoadFailed mark the object as holding no loaded record, and SaveProfile then
        // refuses until a later load succeeds.
        EXPECT_EQ(store.LoadProfile("Office"), "0");
        EXPECT_TRUE(store.LoadFailed());
        EXPECT_FALSE(store.SaveProfile());
        // Once the store works again, the defaults held are still not the stored record.
        c.mend();
        EXPECT_FALSE(store.SaveProfile());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Office"), std::string::npos) << err;
        EXPECT_EQ(storedRecordBytes("Office"), bytes);
        EXPECT_EQ(store.ReadValue("ACodes"), "212");
        // A load that reads makes saving possible again.
        EXPECT_EQ(store.LoadProfile("Office"), kSettings + "Office\\");
        EXPECT_EQ(store.Record().FlashSeconds, 42);
        // Saves back what was just read, so the bytes noted before the loop also hold for the next
        // case.
        EXPECT_TRUE(store.SaveProfile());
    }
    // With a working store a profile that is not there is reported as missing, so the answer true
    // above comes from the failed read alone.
    CRegSetup fresh;
    EXPECT_FALSE(fresh.ProfileExists("Nobody"));
}

TEST_F(RegSetupTest, DefaultsByteForByte) {
    SETUP_RECORD r = defaults();
    EXPECT_EQ(r.Version[0], platform::kVersionMajor);
    EXPECT_EQ(r.Version[1], platform::kVersionMinor);
    // The version is checked on its own and then cleared, so a new version number does not change
    // the expected text.
    r.Version[0] = r.Version[1] = 0;
    // Ten bytes of 01, found seven times, 24 bytes apart from offset 1264 to 1408.
    const std::string grid = "01010101010101010101";
    // Pins the layout as well as the values: a field that moves changes its offset here, even if
    // its content stays the same. Stored records are copied as raw bytes, so such a move would
    // misread them.
    const std::string golden = "4:184208 8:05 28:04 32:d007 "
                               "372:506572736f6e616c20536f756e64735c72696e672e776176 "
                               "1128:3838 "
                               "1264:" +
                               grid + " 1288:" + grid + " 1312:" + grid + " 1336:" + grid +
                               " 1360:" + grid + " 1384:" + grid + " 1408:" + grid +
                               " 1548:3c 3450:383137 3458:393939 3462:30 3472:14 "
                               "3480:9a9999999999b93f9a9999999999b93f"
                               "ffffffffffffffffffffffffffffffffffffffffffffffff "
                               "3536:a0";
    EXPECT_EQ(nonZeroRuns(r), golden);
    EXPECT_EQ(RecordText(defaults().LegacyRingSound), "Personal Sounds\\ring.wav");
}

TEST_F(RegSetupTest, RecordTextsAreCutAtACharacterBoundary) {
    SETUP_RECORD r = defaults();
    // 78 ASCII bytes and a two-byte character do not fit in 79 bytes with the NUL.
    std::string name = std::string(78, 'm') + "\xc3\xa9";
    SetRecordText(r.ModemName, name);
    // The character that does not fit is dropped whole; keeping its first byte would leave broken
    // UTF-8.
    EXPECT_EQ(RecordText(r.ModemName), std::string(78, 'm'));
    // A shorter text over a longer one must not show what is left of the old one.
    SetRecordText(r.ModemName, "Modem \xc3\xa9");
    EXPECT_EQ(RecordText(r.ModemName), "Modem \xc3\xa9");
    EXPECT_EQ(r.ModemName[sizeof r.ModemName - 1], '\0');
}

TEST_F(RegSetupTest, ProfilesPathsBelowThemAndFixedNames) {
    CRegSetup store;
    EXPECT_EQ(store.LoadProfile("Office\\FlashWindow"), kSettings + "Office\\FlashWindow\\");
    EXPECT_EQ(store.ReadInt("Seconds", "5"), 5);
    // The integer default is written on the read, as text, in the key below the profile.
    EXPECT_EQ(valuesOf(kSettings + "Office\\FlashWindow").at("Seconds"), "5");
    EXPECT_EQ(store.SetProfile("Fax"), kSettings + "Fax\\");
    EXPECT_EQ(store.ReadString("Cover", "none"), "none");
    EXPECT_EQ(store.ReadValue("Cover"), "none");
    // ReadValue takes no default and writes nothing, so Missing does not appear in the key.
    EXPECT_EQ(store.ReadValue("Missing"), "");
    EXPECT_EQ(valuesOf(kSettings + "Fax").count("Missing"), 0u);
    // An empty profile name leads back to the settings key itself, so Raw is written there.
    EXPECT_EQ(store.SetProfile(""), kSettings);
    const char bytes[3] = {1, 2, 3};
    EXPECT_EQ(store.WriteBinary("Raw", bytes, 3), 1);
    char back[3] = {};
    EXPECT_TRUE(store.ReadBinary("Raw", back, 3));
    EXPECT_EQ(std::memcmp(back, bytes, 3), 0);
    // Three stored bytes do not fit in two; the read fails instead of cutting them.
    EXPECT_FALSE(store.ReadBinary("Raw", back, 2));
}

TEST_F(RegSetupTest, ListColumnsAreIntegerWidths) {
    CRegSetup store;
    store.SetProfile("Default");
    store.SaveListColumns("Calls", {50, 80, 120});
    // The columns lie in a key of their own below the profile, with each column's index as the
    // value name.
    const std::string key = kSettings + "Default\\Calls\\Columns";
    const std::map<std::string, std::string> three = {{"0", "50"}, {"1", "80"}, {"2", "120"}};
    EXPECT_EQ(valuesOf(key), three);
    // Stored widths win over the defaults for the first three columns. The fourth has none, so its
    // default 40 is returned and written as well.
    EXPECT_EQ(store.LoadListColumns(store.KeyPath(), "Calls", {1, 2, 3, 40}),
              (std::vector<int>{50, 80, 120, 40}));
    EXPECT_EQ(valuesOf(key).at("3"), "40");
}

TEST_F(RegSetupTest, AutoStartIsADesktopEntry) {
    const std::string file = home() + "/config/autostart/dovrin.desktop";
    // The blank makes the quotes in the Exec line necessary, and the percent sign has to be
    // doubled because a single one starts a field code in a desktop entry.
    CProcess::SetProgramFile("/opt/my apps/dv%1/dovrin");
    CRegSetup store;
    EXPECT_FALSE(store.SetAutoStart(false)) << "nothing to switch off";
    struct stat st {};
    EXPECT_NE(::stat(file.c_str(), &st), 0);

    EXPECT_TRUE(store.SetAutoStart(true));
    EXPECT_EQ(readFileText(file), "[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Dovrin\n"
                                  "Exec=\"/opt/my apps/dv%%1/dovrin\"\n");
    EXPECT_TRUE(store.SetAutoStart(true)) << "on again replaces the entry";
    EXPECT_TRUE(store.SetAutoStart(false));
    // Switching off removes the file; it does not leave a disabled entry behind.
    EXPECT_NE(::stat(file.c_str(), &st), 0);
}
