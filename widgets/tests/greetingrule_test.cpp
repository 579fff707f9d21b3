#include "widgets/greetingrule.h"

#include "platform/paths.h"
#include "tests/support/dovrintest.h"

#include <cctype>

namespace {

class GreetingRule : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        folders_.data = homePath("Greetings/");
        folders_.shipped = homePath("shipped/Greetings/");
        platform::makeFolders(folders_.data);
        platform::makeFolders(folders_.shipped);
        writeFileText(folders_.data + "mine.wav", "RIFF");
        writeFileText(folders_.shipped + "Default Greeting.wav", "RIFF");
        writeFileText(folders_.data + "both.txt", "own");
        writeFileText(folders_.shipped + "both.txt", "shipped");
        platform::makeFolders(homePath("other"));
        writeFileText(homePath("other/x.wav"), "RIFF");
    }
    GreetingFolders folders_;
};

TEST_F(GreetingRule, ShowsAndStoresGreetingsByBareNames) {
    const std::string data = folders_.data;
    const std::string shipped = folders_.shipped;
    struct Case {
        const char* what;
        std::string stored; // FullText of the shown text
        std::string shown;  // DisplayText of the stored text
        bool rule = true;
    };
    const Case cases[] = {
        {"a file of the data folder", data + "mine.wav", "mine.wav"},
        {"a shipped greeting", shipped + "Default Greeting.wav", "Default Greeting.wav"},
        {"the data folder's copy wins", data + "both.txt", "both.txt"},
        {"another folder", homePath("other/x.wav"), homePath("other/x.wav")},
        {"words with line feeds", "Hello there, please wait", "Hello there, please wait"},
        {"rule off", "mine.wav", "mine.wav", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GreetingDisplayText(c.stored, c.rule, folders_), c.shown) << c.what;
        EXPECT_EQ(GreetingFullText(c.shown, c.rule, folders_), c.stored) << c.what;
    }

    // A stored greetings-folder file that is missing shows whole; a bare name that is missing
    // is stored in the data folder (where New and Edit write).
    EXPECT_EQ(GreetingDisplayText(data + "gone.wav", true, folders_), data + "gone.wav");
    EXPECT_EQ(GreetingFullText("gone.wav", true, folders_), data + "gone.wav");
    // Extension and folder compare without case.
    writeFileText(data + "LOUD.WAV", "RIFF");
    EXPECT_EQ(GreetingDisplayText(data + "LOUD.WAV", true, folders_), "LOUD.WAV");
    EXPECT_EQ(GreetingFullText("LOUD.WAV", true, folders_), data + "LOUD.WAV");
    GreetingFolders upper = folders_;
    for (char& ch : upper.data) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(IsGreetingsFolder(data, upper));
    // Line feeds in words become blanks both ways; off, they stay.
    EXPECT_EQ(GreetingDisplayText("one\ntwo\nthree", true, folders_), "one two three");
    EXPECT_EQ(GreetingFullText("one\ntwo", true, folders_), "one two");
    EXPECT_EQ(GreetingFullText("one\ntwo", false, folders_), "one\ntwo");
}

} // namespace
