/*
 * Runs CTFile against real files below the home folder that DovrinTest supplies, and compares the
 * results with what the plain helpers writeFileText, readFileText and modeOf see on disk. Path
 * helpers, counts, listings and size queries are called on the class, while opening, copying and
 * deleting go through an object that holds an open file and its last error. TakeErrorCode hands
 * that error over and resets it, so the order of failing calls and takes matters within a test.
 * Message boxes land in the list that the hooks record, and tests that use one object or list for
 * several steps clear it in between.
 */
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "foundation/testsupport/scopedhooks.h"
#include "platform/version.h"
#include "tests/support/dovrintest.h"

#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

class TFileTest : public DovrinTest {
protected:
    // The result of mkdir is not looked at, so an existing folder is fine. Only one level is made:
    // folder("pat") has to come before folder("pat/sub.d").
    std::string folder(const std::string& name) {
        std::string path = homePath(name);
        ::mkdir(path.c_str(), 0700);
        return path;
    }
    // A path that stat cannot read leaves the zeroed struct as it is and gives 0, the same answer
    // as a file without permissions.
    static unsigned modeOf(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        // The mask drops the file type bits, so a regular file made with mode 0600 compares equal
        // to 0600 and not to 0100600.
        return st.st_mode & 0777;
    }

    ScopedFoundationHooks hooks_;
    // A reference into hooks_, so it has to stay declared after it: members are set up in order of
    // declaration.
    std::vector<RecordedBox>& boxes = hooks_.boxes;
};

TEST_F(TFileTest, PathHelpersTakeBothSeparators) {
    struct Case {
        const char* path;
        const char* changed; // ChangeExtension(path, "mp3")
        const char* extension;
        const char* folder;
        const char* name;
    };
    // Backslashes come out as slashes, and a dot counts only in the last part:
    // "Messages.old\sub/msg5" has no extension. "a.WAV " loses its trailing blank in the extension
    // but keeps it in the name. "x.w?v" reports no extension because of the '?', yet
    // ChangeExtension still cuts at the dot. The UTF-8 literals are broken before the 'e' because
    // a hex escape takes in every hex digit that follows, and "\x9Fe" would be one number.
    const Case cases[] = {
        {"C:\\data\\a.wav", "C:/data/a.mp3", "wav", "C:/data/", "a.wav"},
        {"/srv/data/a.wav", "/srv/data/a.mp3", "wav", "/srv/data/", "a.wav"},
        {"C:\\data\\name", "C:/data/name.mp3", "", "C:/data/", "name"},
        {"/home/u/.local/share/dovrin/name", "/home/u/.local/share/dovrin/name.mp3", "",
         "/home/u/.local/share/dovrin/", "name"},
        {"Messages.old\\sub/msg5", "Messages.old/sub/msg5.mp3", "", "Messages.old/sub/", "msg5"},
        {"C:\\data\\*.tif", "C:/data/*.mp3", "tif", "C:/data/", "*.tif"},
        {"a.WAV ", "a.mp3", "WAV", "", "a.WAV "},
        {"x.w?v", "x.mp3", "", "", "x.w?v"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e.w\xC3\xA4v",
         "Gr\xC3\xBC\xC3\x9F"
         "e.mp3",
         "w\xC3\xA4v", "",
         "Gr\xC3\xBC\xC3\x9F"
         "e.w\xC3\xA4v"},
        {"archive.tar.gz", "archive.tar.mp3", "gz", "", "archive.tar.gz"},
        {"bare", "bare.mp3", "", "", "bare"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The checks are EXPECT and not ASSERT, so one wrong helper does not hide the results of
        // the other three or of later rows.
        EXPECT_EQ(CTFile::ChangeExtension(c.path, "mp3"), c.changed);
        EXPECT_EQ(CTFile::ExtensionOf(c.path), c.extension);
        EXPECT_EQ(CTFile::FolderOf(c.path), c.folder);
        EXPECT_EQ(CTFile::NameOf(c.path), c.name);
    }
    EXPECT_EQ(CTFile::FolderOf(""), "");
    EXPECT_EQ(CTFile::NameOf(""), "");
    // An existing folder is its own folder.
    EXPECT_EQ(CTFile::FolderOf(home()), home());
    // Case is ignored, but the whole extension has to match: "TIFF" merely begins with "tif" and
    // is refused.
    EXPECT_TRUE(CTFile::HasExtension("FAX.TIF", "tif"));
    EXPECT_FALSE(CTFile::HasExtension("FAX.TIFF", "tif"));
}

TEST_F(TFileTest, NameCharsAndProfileNames) {
    // Wildcards, quotes, '/' and control characters are refused. The number is printed on failure
    // because bytes such as 0x01 would not show.
    for (char c : std::string("*?<>|\"/\x01\x1f\x7f"))
        EXPECT_FALSE(CTFile::IsValidNameChar(c)) << int(c);
    // Colon and backslash pass, so a full path in either style can be checked one character at a
    // time. The last two bytes are one UTF-8 letter; where char is signed they are negative, and a
    // plain "below 32" test would wrongly take them for control characters.
    for (char c : std::string("aZ09 .:\\-_\xC3\xBC"))
        EXPECT_TRUE(CTFile::IsValidNameChar(c)) << int(c);

    // "." and ".." are refused only as whole names, so "..a" is fine, and a dash is refused only
    // in front, so "x-" is fine. The empty name counts as valid.
    struct Case {
        const char* profile;
        bool valid;
    } cases[] = {{"", true},     {"Default", true}, {"Office 2", true}, {"B\xC3\xBCro", true},
                 {"a/b", false}, {"a\\b", false},   {".", false},       {"..", false},
                 {"-x", false},  {"a\nb", false},   {"..a", true},      {"x-", true}};
    for (const Case& c : cases)
        EXPECT_EQ(CTFile::IsValidProfileName(c.profile), c.valid) << c.profile;
}

TEST_F(TFileTest, AppFolderAndRelativePaths) {
    CTFile file;
    EXPECT_EQ(file.AppFolder(), home() + "/");
    EXPECT_EQ(file.GetAppFolder(), home() + "/");
    // The prefix is compared after the separators are made alike, so backslashes still match the
    // home folder. A path outside that folder comes back whole.
    EXPECT_EQ(file.RelativeToAppFolder(home() + "\\Messages\\msg5.wav"), "Messages/msg5.wav");
    EXPECT_EQ(file.RelativeToAppFolder("/elsewhere/msg5.wav"), "/elsewhere/msg5.wav");
    std::string temp = CTFile::TempFolder();
    // The final slash lets callers append a file name directly.
    EXPECT_EQ(temp.back(), '/');
}

TEST_F(TFileTest, UniqueFileNameCountsUp) {
    std::string send = folder("send");
    writeFileText(send + "/Fax.tif", "x");
    writeFileText(send + "/Fax1.tif", "x");
    // Fax.tif and Fax1.tif are taken, so the count goes on to 2. The plain name is tried first,
    // which is why "Other" below gets no number.
    EXPECT_EQ(CTFile::UniqueFileName("Fax", "tif", send), send + "/Fax2.tif");
    // "Fax.old" loses its own extension before the count starts, and a folder that already ends in
    // a slash does not get a second one.
    EXPECT_EQ(CTFile::UniqueFileName("Fax.old", "tif", send + "/"), send + "/Fax2.tif");
    EXPECT_EQ(CTFile::UniqueFileName("Other", "tif", send), send + "/Other.tif");
    // A folder that does not exist yields the text "0", not an empty string, so callers have to
    // compare with that.
    EXPECT_EQ(CTFile::UniqueFileName("Fax", "tif", homePath("missing")), "0");
}

TEST_F(TFileTest, ReadLineSkipsBreaksAndSplitsLongLines) {
    struct Case {
        std::string bytes;
        int maximum;
        std::vector<std::string> lines;
    };
    // The maximum counts text bytes: "abcdef" with 4 gives "abcd", and the next call goes on with
    // "ef". A zero byte ends a line as a break does, and its row needs the explicit length 4
    // because a literal would stop at the zero. Runs of breaks are skipped even when longer than
    // the buffer, here eight bytes against 2, so an empty line is not returned.
    const Case cases[] = {
        {"ab\r\n\r\ncd", 100, {"ab", "cd"}},
        {"abcdef\nxy", 4, {"abcd", "ef", "xy"}},
        {std::string("a\0b\n", 4), 10, {"a", "b"}},
        {"\r\n\r\n\r\n\r\nxy", 2, {"xy"}}, // more breaks than the buffer holds
        {"\n\n", 10, {}},
        {"", 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string path = homePath("lines.txt");
        writeFileText(path, c.bytes);
        CTFile file;
        ASSERT_NE(file.Open(path, kFileRead), kNoFileHandle);
        std::vector<std::string> got;
        // One byte more than the maximum leaves room for a terminating zero behind a full piece.
        std::vector<char> buffer(std::size_t(c.maximum) + 1);
        // Ending the loop at 0 works only because blank lines are skipped; otherwise the first one
        // would look like the end of the file.
        for (int n; (n = file.ReadLine(buffer.data(), c.maximum)) > 0;)
            got.emplace_back(buffer.data(), std::size_t(n));
        EXPECT_EQ(got, c.lines);
        // Reading again at the end stays at 0 and does not turn into an error.
        EXPECT_EQ(file.ReadLine(buffer.data(), c.maximum), 0);
    }
}

TEST_F(TFileTest, KeepTailKeepsTheLastBytes) {
    std::string path = homePath("tail.log");
    std::string small(5000, 's');
    writeFileText(path, small);
    // 5000 bytes are below the limit, so the file has to stay exactly as it was.
    CTFile::KeepTail(path, 20000);
    EXPECT_EQ(readFileText(path), small);

    std::string big;
    // The letters repeat every 26 bytes, so a tail cut a few bytes off shows up. The first byte
    // kept is number 10000, and 10000 % 26 is 16, a 'q'.
    for (int i = 0; i < 30000; ++i)
        big += char('a' + i % 26);
    writeFileText(path, big);
    CTFile::KeepTail(path, 20000);
    EXPECT_EQ(readFileText(path), big.substr(10000));

    CTFile::KeepTail(homePath("new.log"), 20000); // a missing file is made, empty
    EXPECT_TRUE(CTFile::FileExists(homePath("new.log")));
    // 0 tells an empty file from an absent one, for which FileSize gives -1.
    EXPECT_EQ(CTFile::FileSize(homePath("new.log")), 0);
}

TEST_F(TFileTest, ReadTextFileIsCappedAndReportsEmpty) {
    std::string path = homePath("big.txt");
    std::string big;
    for (int i = 0; i < 100000; ++i)
        big += char('0' + i % 10);
    writeFileText(path, big);
    CTFile file;
    // The cap of 63000 bytes cuts silently: no error is left behind. ReadAllText has no such cap
    // and returns all 100000 bytes.
    EXPECT_EQ(file.ReadTextFile(path), big.substr(0, 63000));
    EXPECT_EQ(file.TakeErrorCode(), 0);
    EXPECT_EQ(CTFile::ReadAllText(path), big);

    // The length 9 takes in the zero byte and "rest"; ReadTextFile ends its text at the zero.
    writeFileText(path, std::string("text\0rest", 9));
    EXPECT_EQ(file.ReadTextFile(path), "text");

    writeFileText(path, "");
    file.ShowErrors = 1;
    // An empty file returns the same "" as a failed read would, so the error code is what tells
    // the caller. The '\r' in the message parts the headline from the reason.
    EXPECT_EQ(file.ReadTextFile(path), "");
    EXPECT_EQ(file.ErrorText(), "Read file error\rReason: Empty");
    EXPECT_EQ(file.TakeErrorCode(), 1);
    // The first take reset the code, so a second one finds 0.
    EXPECT_EQ(file.TakeErrorCode(), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "File Error");
    // This box is system modal, while the one for a failed Open carries kBoxOk alone.
    EXPECT_EQ(boxes[0].flags, unsigned(kBoxOk | kBoxSystemModal));
}

TEST_F(TFileTest, ReadAllTextDropsTheRestOfAPieceAfterNul) {
    // 10 letters, the zero and 244 fillers make 255 bytes, one piece as ReadAllText reads it.
    // Within that piece everything behind the zero is lost, but reading goes on with the next, so
    // ten 'a' and "tail" remain. Another piece size would change this result.
    std::string piece1 = std::string(10, 'a') + '\0' + std::string(244, 'x'); // 255 bytes
    std::string path = homePath("nul.txt");
    writeFileText(path, piece1 + "tail");
    EXPECT_EQ(CTFile::ReadAllText(path), std::string(10, 'a') + "tail");
    EXPECT_EQ(CTFile::ReadAllText(homePath("missing")), "");
}

TEST_F(TFileTest, FailuresShowOneBoxOnlyWhenAsked) {
    std::string missing = homePath("missing.wav");
    CTFile quiet;
    EXPECT_EQ(quiet.Open(missing, kFileRead), kNoFileHandle);
    EXPECT_EQ(quiet.ErrorText(), "No such file or directory");
    // The error is kept even when no box is shown, so a quiet caller can still ask for it.
    EXPECT_EQ(quiet.TakeErrorCode(), ENOENT);
    EXPECT_TRUE(boxes.empty());

    CTFile loud;
    loud.ShowErrors = 1;
    EXPECT_EQ(loud.Open(missing, kFileRead), kNoFileHandle);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Open failed \"" + missing + "\"\rReason: No such file or directory");
    EXPECT_EQ(boxes[0].flags, unsigned(kBoxOk));

    boxes.clear();
    // -1 marks a failure. The path cannot be looked up, and the one box it causes is checked by
    // its beginning only: rfind from position 0 can match nowhere else.
    EXPECT_EQ(loud.FreeDiskSpace(homePath("no/such/drive")), -1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("GetDiskSpace failed", 0), 0u);
    EXPECT_GT(loud.FreeDiskSpace(home()), 0);

    // Silent operations keep the caller's error state.
    boxes.clear();
    // Takes the code left by the failed disk query, so that the 0 expected further down speaks for
    // the silent calls in between.
    loud.TakeErrorCode();
    EXPECT_FALSE(CTFile::FileExists(missing));
    EXPECT_EQ(CTFile::FileSize(missing), -1);
    EXPECT_EQ(CTFile::FileSizeText(missing), "");
    EXPECT_EQ(CTFile::ModifiedTime(missing), TDateTime());
    EXPECT_EQ(loud.TakeErrorCode(), 0);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(TFileTest, OpenReadWriteSeek) {
    std::string path = homePath("rw.bin");
    CTFile file;
    ASSERT_NE(file.Open(path, kFileWriteNew), kNoFileHandle);
    EXPECT_EQ(file.Write("hello world", 11), 11);
    EXPECT_EQ(file.Position(), 11);
    EXPECT_EQ(file.Size(), 11);
    file.Close();
    // New files are open to the owner alone, with nothing for group or others.
    EXPECT_EQ(modeOf(path), 0600u);

    ASSERT_NE(file.Open(path, kFileReadWrite), kNoFileHandle);
    // Seek returns the new position. The five bytes from 6 to 10 are "world"; the read after them
    // is at the end and gives 0, not an error.
    EXPECT_EQ(file.Seek(6), 6);
    char buf[16] = {};
    EXPECT_EQ(file.Read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(file.Read(buf, 5), 0);
    EXPECT_EQ(file.SeekEnd(), 11);
    // SeekEnd left the position at 11, so this byte extends the file to 12 instead of overwriting
    // "world".
    EXPECT_EQ(file.Write("!", 1), 1);
    file.Close();
    EXPECT_EQ(readFileText(path), "hello world!");

    ASSERT_NE(file.Open(path, kFileWrite), kNoFileHandle); // opens without emptying
    file.Close();
    EXPECT_EQ(CTFile::FileSize(path), 12);
    ASSERT_NE(file.Open(path, kFileWriteNew), kNoFileHandle); // emptied
    file.Close();
    EXPECT_EQ(CTFile::FileSize(path), 0);

    EXPECT_EQ(file.Open(home(), kFileRead), kNoFileHandle); // a folder is no file
    // The failed Open leaves no usable handle, so Write gives -1. The name is still remembered,
    // which lets an error message say what could not be opened.
    EXPECT_EQ(file.Write("x", 1), -1);
    EXPECT_EQ(file.OpenedFileName(), CTFile::NameOf(home()));
}

TEST_F(TFileTest, WritesNeverGoThroughALink) {
    const std::string target = homePath("target.txt");
    writeFileText(target, "keep");
    const std::string link = homePath("planted.mp3");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The casts give the list one type: joining two of the flags with | yields an int, and a
    // braced list of mixed types would not compile.
    for (int flags : {int(kFileWrite), int(kFileWriteNew), int(kFileReadWrite),
                      kFileReadWrite | kFileCreate}) {
        SCOPED_TRACE(flags);
        CTFile file;
        EXPECT_EQ(file.Open(link, flags), kNoFileHandle);
        EXPECT_NE(file.ErrorText().find("is a link"), std::string::npos) << file.ErrorText();
        EXPECT_EQ(file.Write("x", 1), -1);
    }
    // If KeepTail followed the link, the target would shrink from "keep" to "p".
    CTFile::KeepTail(link, 1);
    EXPECT_EQ(readFileText(target), "keep");
    // Reading through a link is as before.
    CTFile reader;
    EXPECT_NE(reader.Open(link, kFileRead), kNoFileHandle);
}

TEST_F(TFileTest, WholeFileOperations) {
    std::string a = homePath("a.txt"), b = homePath("b.txt");
    std::string text(100000, 'z');
    writeFileText(a, text);
    EXPECT_TRUE(CTFile::FileExists(a));
    // Only files count: a folder gives false, and so does an empty path.
    EXPECT_FALSE(CTFile::FileExists(home()));
    EXPECT_FALSE(CTFile::FileExists(""));
    EXPECT_EQ(CTFile::FileSize(a), 100000);
    EXPECT_EQ(CTFile::FileSizeText(a), "100,000");

    CTFile file;
    // The target already exists, so the copy has to replace its content and not just create a
    // file.
    writeFileText(b, "old");
    EXPECT_TRUE(file.Copy(a, b));
    EXPECT_EQ(readFileText(b), text);
    EXPECT_EQ(modeOf(b), 0600u);
    EXPECT_FALSE(file.Copy(homePath("missing"), b));
    EXPECT_EQ(readFileText(b), text); // a failed copy leaves the target alone
    EXPECT_FALSE(file.Copy(a, homePath("no/such/folder/b.txt")));
    // The copy is built under a temporary name containing ".copy-". Looking for leftovers after
    // two failures shows that those names are tidied up on the error path too.
    EXPECT_EQ(CTFile::CountFiles(homePath("*.copy-*")), 0); // no temporary files left behind

    EXPECT_TRUE(file.SetAttributes(b, kFileAttrReadOnly));
    // Read-only takes the write bit from owner, group and others alike. Going back to normal is
    // only required to restore the owner's.
    EXPECT_EQ(modeOf(b) & 0222, 0u);
    EXPECT_TRUE(file.SetAttributes(b, kFileAttrNormal));
    EXPECT_NE(modeOf(b) & 0200, 0u);
    EXPECT_FALSE(file.SetAttributes(homePath("missing"), kFileAttrNormal));

    EXPECT_TRUE(file.Delete(b));
    EXPECT_FALSE(CTFile::FileExists(b));
    EXPECT_FALSE(file.Delete(b));
    EXPECT_EQ(file.TakeErrorCode(), ENOENT);
}

TEST_F(TFileTest, AFailedCopyNamesTheFileThatFailed) {
    const std::string a = homePath("a.txt");
    writeFileText(a, "A");
    struct Case {
        std::string source, target, named;
    };
    // One row fails at the source and one at the target. Both give the same reason, so the file
    // named in the box is the only thing that tells them apart.
    const Case cases[] = {
        {homePath("missing.txt"), homePath("b.txt"), homePath("missing.txt")},
        {a, homePath("no/such/folder/b.txt"), homePath("no/such/folder/b.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        // The list belongs to the fixture and would otherwise still hold the box of the previous
        // row.
        boxes.clear();
        CTFile file;
        file.ShowErrors = 1;
        EXPECT_FALSE(file.Copy(c.source, c.target));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text,
                  "Copy failed \"" + c.named + "\"\rReason: No such file or directory");
    }
}

TEST_F(TFileTest, FilesDifferComparesBytes) {
    std::string a = homePath("a.bin"), b = homePath("b.bin");
    std::string bytes(20000, 'q');
    writeFileText(a, bytes + "ab");
    // The difference sits in the last two of 20002 bytes, so neither sizes, sums nor a look at the
    // start would find it.
    writeFileText(b, bytes + "ba"); // same size, same byte sum
    EXPECT_TRUE(CTFile::FilesDiffer(a, b));
    writeFileText(b, bytes + "ab");
    EXPECT_FALSE(CTFile::FilesDiffer(a, b));
    writeFileText(b, bytes + "abc");
    EXPECT_TRUE(CTFile::FilesDiffer(a, b));
    EXPECT_TRUE(CTFile::FilesDiffer(a, homePath("missing")));
    // Two absent files count as equal, while one absent file differs from an existing one.
    EXPECT_FALSE(CTFile::FilesDiffer(homePath("missing1"), homePath("missing2")));
}

TEST_F(TFileTest, PatternsFollowTheSearchRules) {
    std::string dir = folder("pat");
    for (const char* name : {"FAX.TIF", "readme", "a.b.c", "note.txt", ".hidden"})
        writeFileText(dir + "/" + name, "x");
    folder("pat/sub.d");
    struct Case {
        const char* pattern;
        std::vector<std::string> listed;
    };
    // Case is ignored, and "*.*" also takes names without a dot, such as "readme", while "*."
    // takes only those. Folders are listed, hidden names are not. Capitals sort before small
    // letters, so FAX.TIF comes first.
    const Case cases[] = {
        {"*.*", {"FAX.TIF", "a.b.c", "note.txt", "readme", "sub.d"}},
        {"*", {"FAX.TIF", "a.b.c", "note.txt", "readme", "sub.d"}},
        {"*.", {"readme"}},
        {"*.tif", {"FAX.TIF"}},
        {"?OTE.*", {"note.txt"}},
        {"read*.*", {"readme"}},
        {"*.c", {"a.b.c"}},
        {"*.wav", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::vector<std::string> expected;
        for (const std::string& n : c.listed)
            expected.push_back(dir + "/" + n);
        // The pattern is given with a backslash, yet the listed paths come back with slashes.
        EXPECT_EQ(CTFile::ListFiles(dir + "\\" + c.pattern), expected);
    }
    // Four plain files, ".hidden" and the folder "sub.d" make 6, one more than ListFiles returns
    // for the same pattern.
    EXPECT_EQ(CTFile::CountFiles(dir + "/*.*"), 6); // hidden entries count, "." and ".." not
    EXPECT_TRUE(CTFile::ListFiles(homePath("missing/*.*")).empty());
}

TEST_F(TFileTest, FolderOperations) {
    CTFile file;
    std::string dir = homePath("made");
    EXPECT_FALSE(file.FolderExists(dir));
    EXPECT_TRUE(file.MakeFolder(dir + "\\"));
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_TRUE(file.FolderExists(dir));
    EXPECT_TRUE(file.MakeFolder(dir));                // already there
    EXPECT_FALSE(file.MakeFolder(homePath("x/y/z"))); // one level only
    EXPECT_EQ(file.TakeErrorCode(), ENOENT);

    writeFileText(dir + "/1.wav", "1");
    writeFileText(dir + "/2.wav", "2");
    writeFileText(dir + "/keep.txt", "k");
    EXPECT_EQ(file.DeleteFiles(dir + "/*.wav"), 2);
    EXPECT_EQ(CTFile::CountFiles(dir + "/*.*"), 1);
    // The result counts matches tried, not files removed: keep.txt and the two dot entries make 3,
    // although one file went.
    EXPECT_EQ(file.DeleteFiles(dir + "/*.*"), 3); // "." and ".." are matches tried too
    EXPECT_EQ(CTFile::CountFiles(dir + "/*.*"), 0);
    // Puts a file back, so that DeleteFolder has to empty the folder itself before removing it.
    writeFileText(dir + "/again.txt", "a");
    EXPECT_TRUE(file.DeleteFolder(dir));
    EXPECT_FALSE(file.FolderExists(dir));

    std::string parent = homePath("parent");
    ASSERT_TRUE(file.MakeFolder(parent));
    ASSERT_TRUE(file.MakeFolder(parent + "/child"));
    EXPECT_FALSE(file.DeleteFolder(parent)); // subfolders stay
}

TEST_F(TFileTest, CopyFilesStopsAtTheFirstFailure) {
    std::string src = folder("src");
    writeFileText(src + "/a.txt", "A");
    writeFileText(src + "/c.txt", "C");
    CTFile file;
    // With no match the answer is 0, and the target folder is not made.
    EXPECT_EQ(file.CopyFiles(src + "/*.wav", homePath("none")), 0);
    EXPECT_FALSE(file.FolderExists(homePath("none")));

    EXPECT_EQ(file.CopyFiles(src + "/*.txt", homePath("dst")), 2);
    EXPECT_EQ(readFileText(homePath("dst/a.txt")), "A");
    EXPECT_EQ(readFileText(homePath("dst/c.txt")), "C");

    folder("src/b.txt"); // a matching folder cannot be copied
    // Files are taken in name order: a.txt is copied, the folder b.txt fails, and c.txt is not
    // reached. The files copied before the failure stay, and -1 replaces the count.
    EXPECT_EQ(file.CopyFiles(src + "/*.txt", homePath("dst2\\")), -1);
    EXPECT_TRUE(CTFile::FileExists(homePath("dst2/a.txt")));
    EXPECT_FALSE(CTFile::FileExists(homePath("dst2/c.txt")));
    EXPECT_NE(file.TakeErrorCode(), 0);
}

TEST_F(TFileTest, ReadDelimitedFileSplitsRecords) {
    std::string path = homePath("import.txt");
    writeFileText(path, "name\tnumber\r\nno delimiter here\r\n x \t\t y \r\nlast\t\n");
    CTFile file;
    auto records = file.ReadDelimitedFile(path, '\t', 1024);
    // A line without the delimiter gives no record. Fields are trimmed, an empty one in the middle
    // is kept, and one after a final delimiter is not, so "last\t" has a single field.
    std::vector<std::vector<std::string>> expected = {{"name", "number"}, {"x", "", "y"}, {"last"}};
    EXPECT_EQ(records, expected);
    // The limit counts records, not lines: the second line is skipped and the third still fits.
    EXPECT_EQ(file.ReadDelimitedFile(path, '\t', 2).size(), 2u);
    EXPECT_TRUE(file.ReadDelimitedFile(homePath("missing"), '\t', 10).empty());
}

TEST_F(TFileTest, FileTimesAreLocalDateTimes) {
    std::string older = homePath("t/older"), newer = homePath("t/newer");
    folder("t");
    writeFileText(older, "1");
    writeFileText(newer, "2");
    const time_t when = 1767600000; // 2026-01-05 08:00 UTC
    // The first entry is the access time, the second the modification time. They are set after the
    // writes, since writing would bring the files back to the present.
    timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, older.c_str(), times, 0);
    times[0].tv_sec = times[1].tv_sec = when + 3600;
    ::utimensat(AT_FDCWD, newer.c_str(), times, 0);

    TDateTime expected = *TDateTime::FromUnixSeconds(when + 3600);
    EXPECT_EQ(CTFile::ModifiedTime(newer), expected);
    // "older" lies one hour back, so the folder's time has to come from "newer" whatever order the
    // entries are read in.
    EXPECT_EQ(CTFile::LatestFileTime(homePath("t/")), expected);
    EXPECT_EQ(CTFile::LatestFileTime(homePath("missing/")), TDateTime());
}

TEST_F(TFileTest, MoveToRecycleBinTakesAppFolderNames) {
    // The trash of a Linux desktop lies below this folder, so setting it first keeps the file out
    // of the user's real trash.
    setEnv("XDG_DATA_HOME", homePath("xdg"));
    folder("xdg");
    writeFileText(homePath("junk.txt"), "junk");
    CTFile file;
    // A bare name is looked up in the app folder, which is the home folder here. The second call
    // fails because the first took the file away.
    EXPECT_TRUE(file.MoveToRecycleBin("junk.txt"));
    EXPECT_FALSE(CTFile::FileExists(homePath("junk.txt")));
    EXPECT_FALSE(file.MoveToRecycleBin("junk.txt"));
}

TEST_F(TFileTest, DroppedFilesKeepTheExtension) {
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile("/tmp/a.wav"), QUrl::fromLocalFile("/tmp/B.WAV"),
                  QUrl::fromLocalFile("/tmp/c.txt"), QUrl("http://example.org/d.wav")});
    // The web address is left out although it ends in .wav, because it is no local file. None of
    // these files is created, so the result rests on the names alone, with case ignored.
    std::vector<std::string> expected = {"/tmp/a.wav", "/tmp/B.WAV"};
    EXPECT_EQ(CTFile::DroppedFiles(&drop, "wav"), expected);
    EXPECT_TRUE(CTFile::DroppedFiles(nullptr, "wav").empty());
}

TEST_F(TFileTest, VersionInfoOfThisProgram) {
    CFileInfo self("thisapp");
    // The text has three parts; the build number is kept apart in its own field.
    EXPECT_EQ(self.VersionText(), std::to_string(platform::kVersionMajor) + "." +
                                      std::to_string(platform::kVersionMinor) + "." +
                                      std::to_string(platform::kVersionRelease));
    EXPECT_EQ(self.Build, std::to_string(platform::kVersionBuild));
    EXPECT_FALSE(self.OriginalFilename.empty());

    CFileInfo other(homePath("other.exe"));
    // With all three parts empty only the two dots between them remain, so callers cannot test
    // this text for emptiness.
    EXPECT_EQ(other.VersionText(), "..");
    for (const std::string* field :
         {&other.Major, &other.Minor, &other.Release, &other.Build, &other.OriginalFilename,
          &other.FileDescription, &other.LegalCopyright, &other.URL, &other.Comments})
        EXPECT_TRUE(field->empty());
}

} // namespace
