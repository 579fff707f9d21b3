/*
 * Checks CRegistry against a real store file: reads that write their default, binary values and
 * their size limits, names that ignore case, key trees, the choice of root, and the results when
 * the store cannot be read. Several tests write through CRegistry and look at the outcome through
 * platform::registry, or the other way round, so a mistake in one layer is not hidden by that same
 * layer. The chosen root and the administrator test are shared by the whole process, which is why
 * the fixture resets them around each test.
 */
#include "foundation/core/registry.h"

#include "foundation/core/ctstring.h"
#include "platform/registry.h"
#include "tests/support/dovrintest.h"

#include <cstring>
#include <functional>
#include <stdexcept>

namespace reg = platform::registry;

namespace {

// Ends in a backslash, so sub keys are appended directly, as in kSettings + "T\\".
const std::string kSettings = CRegistry::kSettingsKey;

// The stored value as "kind:data", or "-" when there is none.
std::string stored(const std::string& key, const std::string& name,
                   reg::Root root = reg::Root::User) {
    reg::Value v;
    // A failed read gives "-" just like a missing value, so "-" alone does not prove that the
    // store was readable.
    if (reg::readValue(root, key, name, v) != reg::Status::Ok) return "-";
    return (v.kind == reg::Kind::Binary ? "bin:" : "str:") + v.data;
}

} // namespace

class RegistryTest : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        CRegistry::ResetRoot();
    }
    void TearDown() override {
        CRegistry::ResetRoot();
        // A test may install a function that captures its own locals by reference, so it must not
        // outlive that test.
        CRegistry::SetAdminTest({});
        reg::closeConnections();
        DovrinTest::TearDown();
    }
    // Writes through the platform layer, so the starting state does not depend on the class under
    // test. The ASSERT leaves only this helper; the calling test goes on.
    void putText(const std::string& name, const std::string& data) {
        ASSERT_EQ(reg::writeValue(reg::Root::User, kSettings + "T\\", name,
                                  reg::Value{reg::Kind::String, data}),
                  reg::Status::Ok);
    }
};

// Each row gives the stored text before the read, the result, and the stored text afterwards. The
// last column shows whether the read wrote its default: that happens for a missing or empty value,
// while text that is present but unusable stays as it was.
TEST_F(RegistryTest, DefaultWritingReads) {
    struct Case {
        const char* what;
        const char* before; // nullptr: the value is missing
        std::function<std::string(CRegistry&)> read;
        std::string result;
        std::string after;
    };
    // Captures only the pointer, which is enough because the defaults passed in are string
    // literals.
    auto str = [](const char* def) {
        return [def](CRegistry& r) { return r.ReadStringDefault("v", def); };
    };
    // The default is text and is stored unconverted: with "x" and no value, "x" is written and the
    // read then gives 0.
    auto integer = [](const char* def) {
        return [def](CRegistry& r) { return std::to_string(r.ReadInt("v", def)); };
    };
    auto real = [](double def) {
        return [def](CRegistry& r) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%g", r.ReadFloat("v", def));
            return std::string(buf);
        };
    };
    // An integer must fill the whole text and fit an int: "12ab" gives 0, not 12, and 99999999999
    // is above 2147483647 and gives 0 instead of the nearest limit. A float falls back to its
    // default instead, so "abc" gives 0.5.
    const Case cases[] = {
        {"empty text gets the default", "", str("abc"), "abc", "str:abc"},
        {"missing text gets the default", nullptr, str("abc"), "abc", "str:abc"},
        {"stored text wins", "x", str("abc"), "x", "str:x"},
        {"plain read writes nothing", nullptr, [](CRegistry& r) { return r.ReadString("v"); }, "",
         "-"},
        {"empty int gets the default", "", integer("7"), "7", "str:7"},
        {"negative int", "-42", integer("7"), "-42", "str:-42"},
        {"digits then letters", "12ab", integer("5"), "0", "str:12ab"},
        {"default no integer", nullptr, integer("x"), "0", "str:x"},
        {"too large for an int", "99999999999", integer("1"), "0", "str:99999999999"},
        {"float written with a point", nullptr, real(0.1), "0.1", "str:0.1"},
        {"float read with a point", "2.5", real(0.1), "2.5", "str:2.5"},
        {"older decimal comma", "0,25", real(0.1), "0.25", "str:0,25"},
        {"no number gives the default", "abc", real(0.5), "0.5", "str:abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one store, so the previous row's value has to go first, or a row with
        // nullptr would find it.
        reg::deleteValue(reg::Root::User, kSettings + "T\\", "v");
        if (c.before) putText("v", c.before);
        CRegistry r;
        r.SetSubKey("T");
        EXPECT_EQ(c.read(r), c.result);
        EXPECT_EQ(stored(kSettings + "T\\", "v"), c.after);
    }
}

TEST_F(RegistryTest, WrongKindsAndSizesFailTheRead) {
    CRegistry r;
    // The result is the path without the sub key; a store that fails gives "0" instead, as the
    // damaged store test shows.
    ASSERT_EQ(r.SetSubKey("T"), kSettings);
    const char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(r.WriteBinary("Blob", bytes, sizeof bytes));
    putText("Text", "hello");

    char buf[8];
    // The filler shows that a failed read leaves the caller's buffer untouched, with no partial
    // copy.
    std::memset(buf, 'z', sizeof buf);
    EXPECT_FALSE(r.ReadBinary("Blob", buf, 7)) << "larger than the buffer";
    EXPECT_FALSE(r.ReadBinary("Text", buf, sizeof buf)) << "a text value";
    EXPECT_FALSE(r.ReadBinary("Missing", buf, sizeof buf));
    EXPECT_EQ(std::string(buf, 8), "zzzzzzzz");

    // Eight stored bytes go into twelve, so got is 8 and the last four keep their filler.
    char big[12];
    std::memset(big, 'z', sizeof big);
    std::size_t got = 0;
    EXPECT_TRUE(r.ReadBinary("BLOB", big, sizeof big, &got));
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(std::string(big, 12), std::string("\1\2\3\4\5\6\7\x08zzzz"));

    // A binary value is no text: reads fail and nothing is overwritten.
    EXPECT_EQ(r.ReadString("Blob"), "");
    // A value of the wrong kind counts as present: neither default, "d" or "3", is returned or
    // written.
    EXPECT_EQ(r.ReadStringDefault("Blob", "d"), "");
    EXPECT_EQ(r.ReadInt("Blob", "3"), 0);
    EXPECT_EQ(stored(kSettings + "T\\", "Blob").substr(0, 4), "bin:");
}

TEST_F(RegistryTest, NamesDifferingInCaseReachOneValue) {
    CRegistry r;
    r.SetSubKey("Default");
    EXPECT_EQ(r.WriteString("MonitorDigits", "1"), "1");
    CRegistry other;
    other.SetSubKey("DEFAULT");
    EXPECT_EQ(other.ReadString("monitordigits"), "1");
    EXPECT_EQ(other.WriteString("MONITORDIGITS", "2"), "2");
    EXPECT_EQ(r.ReadString("MonitorDigits"), "2");
    EXPECT_TRUE(r.DeleteValue("monitorDIGITS"));
    EXPECT_FALSE(r.DeleteValue("MonitorDigits"));
    // The second spelling made no second key, and the listing keeps the spelling used first.
    EXPECT_EQ(CRegistry::GetKeyNames(HKEY_CURRENT_USER, kSettings),
              std::vector<std::string>{"Default"});
}

TEST_F(RegistryTest, ADamagedStoreGivesTheFailureResultsAndStaysAsItIs) {
    const std::string path = registryDir() + "/user.db";
    std::string junk(8192, '\0');
    // Makes repeatable bytes that do not begin with an SQLite header: the first three are 0, 138
    // and 25, since 7919 % 251 is 138.
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>((i * 7919) % 251);
    writeFileText(path, junk);

    testing::internal::CaptureStderr();
    CRegistry r;
    EXPECT_EQ(r.SetSubKey("Default"), "0");
    // The failure results differ by method: this read and ReadFloat give the default, while
    // ReadInt gives 0.
    EXPECT_EQ(r.ReadStringDefault("Name", "dflt"), "dflt");
    EXPECT_EQ(r.ReadString("Name"), "");
    EXPECT_EQ(r.ReadInt("Count", "5"), 0);
    EXPECT_DOUBLE_EQ(r.ReadFloat("Rate", 0.5), 0.5);
    EXPECT_EQ(r.WriteString("Name", "x"), "0");
    EXPECT_DOUBLE_EQ(r.WriteFloat("Rate", 1.5), 0.0);
    char buf[4];
    EXPECT_FALSE(r.ReadBinary("Blob", buf, sizeof buf));
    EXPECT_FALSE(r.WriteBinary("Blob", buf, sizeof buf));
    EXPECT_FALSE(CRegistry::KeyExists(kSettings, HKEY_CURRENT_USER));
    EXPECT_FALSE(CRegistry::DeleteKeyTree(HKEY_CURRENT_USER, kSettings));
    std::string err = testing::internal::GetCapturedStderr();

    // Not one byte may change, so the file is neither repaired nor replaced, and the message has
    // to name it.
    EXPECT_EQ(readFileText(path), junk);
    EXPECT_NE(err.find(path), std::string::npos);
}

TEST_F(RegistryTest, DeleteKeyTreeRemovesEveryLevel) {
    CRegistry r;
    // Each sub key is taken from the base path, not from the one set before, so "T\\A" does not
    // end up below "T\\T".
    for (const char* sub : {"T", "T\\A", "T\\A\\B", "T\\C", "Keep"}) {
        r.SetSubKey(sub);
        r.WriteString("v", sub);
    }
    const std::string top = kSettings + "T";
    EXPECT_TRUE(CRegistry::DeleteKeyTree(HKEY_CURRENT_USER, top));
    for (const char* gone : {"T", "T\\A", "T\\A\\B", "T\\C"})
        EXPECT_FALSE(CRegistry::KeyExists(kSettings + gone, HKEY_CURRENT_USER)) << gone;
    EXPECT_TRUE(CRegistry::KeyExists(kSettings + "Keep", HKEY_CURRENT_USER));

    EXPECT_FALSE(CRegistry::DeleteKeyTree(HKEY_CURRENT_USER, top)) << "missing key";
    // A path whose parents are missing must fail without deleting the nearest key that exists, so
    // Keep is checked again.
    EXPECT_FALSE(CRegistry::DeleteKeyTree(HKEY_CURRENT_USER, kSettings + "Nothing\\Here"));
    EXPECT_TRUE(CRegistry::KeyExists(kSettings + "Keep", HKEY_CURRENT_USER));
}

TEST_F(RegistryTest, TheRootIsChosenOnceByTheAdministratorTest) {
    CRegistry early;
    EXPECT_EQ(early.RootKey(), HKEY_CURRENT_USER);
    EXPECT_EQ(CRegistry::ProcessRoot(), HKEY_PROCESS_ROOT);

    int asked = 0;
    CRegistry::SetAdminTest([&] {
        ++asked;
        return true;
    });
    CRegistry r;
    // The first InitRoot asks and settles the root for the process; the second uses that answer,
    // so asked stays 1.
    r.InitRoot();
    EXPECT_EQ(r.RootKey(), HKEY_LOCAL_MACHINE);
    CRegistry again;
    again.InitRoot();
    EXPECT_EQ(asked, 1);

    // Takes the machine root without calling InitRoot, because the choice is already made.
    CRegistry later;
    EXPECT_EQ(later.RootKey(), HKEY_LOCAL_MACHINE);
    later.SetSubKey("Default");
    later.WriteString("Where", "machine");
    EXPECT_EQ(stored(kSettings + "Default", "Where", reg::Root::Machine), "str:machine");
    EXPECT_EQ(stored(kSettings + "Default", "Where", reg::Root::User), "-");

    // An accessor given the user's root stays there.
    CRegistry user(HKEY_CURRENT_USER);
    EXPECT_EQ(user.RootKey(), HKEY_CURRENT_USER);
    EXPECT_FALSE(CRegistry::KeyExists(kSettings + "Default", HKEY_CURRENT_USER));
    // HKEY_PROCESS_ROOT stands for the root chosen, here the machine's, so it finds the key that
    // the user's root lacks.
    EXPECT_TRUE(CRegistry::KeyExists(kSettings + "Default", HKEY_PROCESS_ROOT));

    // Without the reset the earlier answer would stand and the new test would not be asked.
    CRegistry::ResetRoot();
    CRegistry::SetAdminTest([] { return false; });
    CRegistry plain;
    plain.InitRoot();
    EXPECT_EQ(plain.RootKey(), HKEY_CURRENT_USER);
}

TEST_F(RegistryTest, KeyPaths) {
    CRegistry r;
    EXPECT_EQ(r.KeyPath(), kSettings);
    r.SetSubKey("Default\\Strings\\Mail");
    EXPECT_EQ(r.KeyPath(), kSettings + "Default\\Strings\\Mail\\");
    // No value was written below this path, yet the key exists; it is found in other case and
    // without the closing backslash.
    EXPECT_TRUE(CRegistry::KeyExists(kSettings + "default\\strings\\MAIL", HKEY_CURRENT_USER));
    EXPECT_EQ(r.SetBasePath("Software\\Pellix\\Dovrin\\"), "Software\\Pellix\\Dovrin\\");
    r.SetBasePath("");
    // An empty path is reported by an exception, unlike store failures, which come back as
    // results.
    EXPECT_THROW(r.KeyPath(), std::runtime_error);
    EXPECT_THROW(r.ReadString("x"), std::runtime_error);
}

TEST_F(RegistryTest, TheScramblerKeyWordIsAUserSetting) {
    EXPECT_EQ(CTString::KeyWord(), CTString::DefaultKeyWord());
    // Asking for the key word must not write the default into the store.
    EXPECT_EQ(stored(CRegistry::kProductKey, "ScramblerKeyWord"), "-");
    CRegistry r(HKEY_CURRENT_USER);
    r.SetBasePath(CRegistry::kProductKey);
    r.WriteString("ScramblerKeyWord", "Other");
    // The new word counts at once, so the one returned earlier in this test was not kept.
    EXPECT_EQ(CTString::KeyWord(), "Other");
    EXPECT_EQ(CTString::Unscramble(CTString::Scramble("secret")), "secret");
}
