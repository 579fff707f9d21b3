// The IMAP store against a real IMAP server: dovecot on 127.0.0.1 at a free port, with a
// configuration and users of this test's own, its mail in a Maildir.

#include "MAPI/imapstore.h"
#include "MAPI/mapiadmin.h"
#include "MAPI/mailoxlog.h"
#include "MAPI/mapiex.h"
#include "MAPI/testsupport/mailtestutil.h"
#include "MAPI/testsupport/scopedhooks.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/datetime.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

// Passed to posix_spawn, so that the children get the environment of the test.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// An absolute path, since posix_spawn does not search PATH.
constexpr const char* kDovecot = "/usr/sbin/dovecot";
// The mail runs as this account when the test runs as root: dovecot refuses root, and a
// standard account leaves the machine as it was.
constexpr const char* kUser = "nobody";
constexpr const char* kPassword = "pw-for-the-test";

// Binds to port 0, for which the kernel picks an unused port, reads the number back and closes the
// socket so that dovecot can bind to it.
int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// A completed connect means that something listens; the connection is closed at once without a
// word of IMAP.
bool accepting(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Runs a program with its output thrown away; its exit code.
int run(const std::vector<std::string>& args) {
    // The pointers refer to the strings in args, which the caller keeps alive until the child has
    // ended. posix_spawn wants char* but does not change the text.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are redirected in the child only; the test's own output is untouched.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. A program that did not start and one ended by a
    // signal both give -1.
    if (started != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Runs a dovecot of its own for each test, with all its files below dir_. Two accounts reach the
// same mail: "Imap" through the server and "Disk" straight from the server's Maildir. Tests call
// fill() for folders and messages, then use a CMAPIEX session or, through connect(), a bare
// ImapStore.
class MailStoreImap : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        // A missing server is a failure and not a skipped test, so that the gap gets noticed.
        if (::access(kDovecot, X_OK) != 0) GTEST_FAIL() << "dovecot-imapd is not installed (scripts/deps --test)";
        setEnv("HOME", homePath("user"));
        fs::create_directories(homePath("user"));
        // The server's folder: reachable by the mail user (dovecot refuses to run mail as root).
        dir_ = "/tmp/dvimap-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Removes what an earlier run with the same process id may have left.
        fs::remove_all(dir_);
        fs::create_directories(dir_ + "/home");
        ::chmod(dir_.c_str(), 0755);
        // Started as root, the mail has to belong to another user; otherwise the server runs as
        // the user who runs the test. uid_, gid_ and user_ then feed both the file ownership and
        // the server's configuration.
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam(kUser);
            ASSERT_NE(pw, nullptr) << "no user " << kUser;
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
            user_ = kUser;
        } else {
            uid_ = ::getuid();
            gid_ = ::getgid();
            user_ = ::getpwuid(uid_)->pw_name;
        }
        ::chown((dir_ + "/home").c_str(), uid_, gid_);
        // Chosen once per test. A restarted server listens on the same port, so the accounts
        // written below stay valid.
        port_ = freePort();
        writeFileText(dir_ + "/passwd", std::string("tester:{PLAIN}") + kPassword + "::::::\n");
        // A certificate for 127.0.0.1 for the TLS cases.
        run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             dir_ + "/key.pem", "-out", dir_ + "/cert.pem", "-days", "2", "-subj",
             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        startServer();
        // A failed ASSERT in startServer() returns only from that function, so SetUp has to check
        // for it.
        if (HasFatalFailure()) return;
        // The contacts folder named here is never created, so the folder lists in the tests hold
        // mail folders alone.
        WriteAccount("Imap", {{"Store", "imap://tester@127.0.0.1:" + std::to_string(port_) + "/"},
                              {"Security", "none"},
                              {"Password", CTString::Scramble(kPassword)},
                              {"Contacts", homePath("none")}});
        // The same folder that the server's mail_location gives for the home it is told to use, so
        // both accounts must show the same mail.
        WriteAccount("Disk", {{"Store", "maildir:" + dir_ + "/home/Maildir"},
                              {"Contacts", homePath("none")}});
        SetDefaultAccount("Imap");
    }

    void TearDown() override {
        // The server has to end before its folder is deleted, as it writes its log and mail there.
        stopServer();
        fs::remove_all(dir_);
        DovrinTest::TearDown();
    }

    // Starts dovecot on the fixture's port; what the session sends is recorded with rawlog
    // below the mail home when asked; the capabilities announced can be set.
    void startServer(bool rawlog = false, const std::string& capabilities = "") {
        // Written afresh on each start, so that raw logging or capabilities from an earlier start
        // do not carry over.
        writeConfig();
        std::string extra;
        // Dovecot's rawlog writes only when this folder exists in the mail user's home, so it is
        // made here and given to that user, under whose id the mail process runs.
        if (rawlog) {
            const std::string logs = dir_ + "/home/dovecot.rawlog";
            fs::create_directories(logs);
            ::chown(logs.c_str(), uid_, gid_);
            extra += "service postlogin {\n  executable = script-login -d rawlog\n"
                     "  unix_listener postlogin {\n    mode = 0666\n  }\n}\n"
                     "service imap {\n  executable = imap postlogin\n}\n";
        }
        // Replaces the announced list as a whole, so whatever is not named here is not offered.
        if (!capabilities.empty()) extra += "imap_capability = " + capabilities + "\n";
        if (!extra.empty())
            writeFileText(dir_ + "/dovecot.conf", readFileText(dir_ + "/dovecot.conf") + extra);
        // With -F dovecot stays in the foreground. The process id from posix_spawn is then the
        // master process, which stopServer() can signal and wait for.
        std::vector<std::string> args = {kDovecot, "-F", "-c", dir_ + "/dovecot.conf"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&dovecot_, kDovecot, nullptr, nullptr, argv.data(), environ), 0);
        // The process exists before its listener does, so the port is polled for up to 15 seconds.
        // If it stays closed, the failure shows the server's own log.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!accepting(port_) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(accepting(port_)) << readFileText(dir_ + "/dovecot.log");
    }
    void stopServer() {
        // Lets TearDown call this again after a test has stopped the server. It also keeps 0 away
        // from kill(), which would signal the test's whole process group.
        if (dovecot_ <= 0) return;
        ::kill(dovecot_, SIGTERM);
        // Waiting for the end makes sure the old master process is gone before a test starts
        // another server on the same port.
        int status = 0;
        ::waitpid(dovecot_, &status, 0);
        dovecot_ = 0;
    }
    // Ends the mail processes that serve this server's sessions (their ids from its log), which
    // closes the connections as a server that drops them would.
    void dropConnections() {
        const std::string log = readFileText(dir_ + "/dovecot.log");
        for (std::size_t at = log.find("mpid="); at != std::string::npos;
             at = log.find("mpid=", at + 1)) {
            // Skips the 5 characters of "mpid="; atoi then stops at the first character that is no
            // digit, so "mpid=4321," gives 4321.
            const pid_t pid = pid_t(std::atoi(log.c_str() + at + 5));
            // A missing number reads as 0, and kill() with 0 would hit the test itself; process 1
            // is left alone as well.
            if (pid <= 1) continue;
            // The log also names sessions that ended long ago, and their ids may have been given
            // to other programs. Only a process whose name starts with "imap" is killed.
            const std::string comm = readFileText("/proc/" + std::to_string(pid) + "/comm");
            if (comm.rfind("imap", 0) == 0) ::kill(pid, SIGKILL);
        }
    }
    // What the sessions sent to the server, from its raw logs.
    std::string clientLines() const {
        std::string text;
        const std::string logs = dir_ + "/home/dovecot.rawlog";
        // Without raw logging there is no folder, and the result is empty text.
        if (!fs::exists(logs)) return text;
        for (const auto& e : fs::directory_iterator(logs))
            if (e.path().extension() == ".in") text += readFileText(e.path().string());
        return text;
    }

    void writeConfig() {
        // A group id without an entry in the group database falls back to the user's name.
        const std::string u = user_, g = ::getgrgid(gid_) ? ::getgrgid(gid_)->gr_name : user_;
        // Everything that would normally need root is turned off or pointed at the test's user:
        // run and state folders lie below dir_, the internal and login users are that user, and
        // the chroots are empty. Plain-text logins are allowed because most tests connect without
        // TLS, and failed logins are answered without delay. The imaps listener is disabled by
        // port 0; TLS is reached through STARTTLS on the one port.
        writeFileText(dir_ + "/dovecot.conf",
                      "protocols = imap\n"
                      "listen = 127.0.0.1\n"
                      "base_dir = " + dir_ + "/run\n"
                      "state_dir = " + dir_ + "/state\n"
                      "log_path = " + dir_ + "/dovecot.log\n"
                      "ssl = yes\n"
                      "ssl_cert = <" + dir_ + "/cert.pem\n"
                      "ssl_key = <" + dir_ + "/key.pem\n"
                      "disable_plaintext_auth = no\n"
                      "auth_mechanisms = plain login\n"
                      "auth_failure_delay = 0\n"
                      "default_internal_user = " + u + "\n"
                      "default_internal_group = " + g + "\n"
                      "default_login_user = " + u + "\n"
                      "first_valid_uid = " + std::to_string(uid_) + "\n"
                      "first_valid_gid = " + std::to_string(gid_) + "\n"
                      "passdb {\n  driver = passwd-file\n"
                      "  args = scheme=PLAIN username_format=%u " + dir_ + "/passwd\n}\n"
                      "userdb {\n  driver = static\n"
                      "  args = uid=" + std::to_string(uid_) + " gid=" + std::to_string(gid_) +
                          " home=" + dir_ + "/home\n}\n"
                      "mail_location = maildir:~/Maildir\n"
                      "namespace inbox {\n  inbox = yes\n  separator = /\n"
                      "  mailbox Sent {\n    special_use = \\Sent\n  }\n"
                      "  mailbox Trash {\n    special_use = \\Trash\n  }\n"
                      "  mailbox Drafts {\n    special_use = \\Drafts\n  }\n"
                      "}\n"
                      "service imap-login {\n  chroot =\n"
                      "  inet_listener imap {\n    address = 127.0.0.1\n    port = " +
                          std::to_string(port_) + "\n  }\n"
                      "  inet_listener imaps {\n    port = 0\n  }\n}\n"
                      "service anvil {\n  chroot =\n}\n");
    }

    // Opens a store without a session or a stored account, so each test can vary security,
    // password, CA file and time-out. The result is null on failure, with the cause in
    // lastReason_.
    std::unique_ptr<ImapStore> connect(const std::string& security = "none",
                                       const std::string& caFile = "",
                                       const std::string& password = kPassword,
                                       int timeoutSeconds = 10) {
        StoreLocation loc;
        loc.kind = StoreLocation::Imap;
        loc.user = "tester";
        loc.host = "127.0.0.1";
        loc.port = port_;
        MailAccount account;
        account.security = security;
        account.password = password;
        account.caFile = caFile;
        std::string reason;
        auto store = ImapStore::Open(loc, account, reason, timeoutSeconds);
        lastReason_ = reason;
        return store;
    }

    // Creates one folder below the inbox and five beside it, then appends the shared table of
    // messages with their read state and delivery time. It goes through the server, so the Maildir
    // gets the server's layout and ownership.
    void fill() {
        auto store = connect();
        ASSERT_TRUE(store) << lastReason_;
        std::string reason;
        for (const char* f : {"INBOX/Archive", "Outbox", "Projects", "Drafts", "Sent", "Trash"})
            ASSERT_TRUE(store->create(f, reason)) << reason;
        for (const auto& m : TableMessages())
            ASSERT_TRUE(store->append("INBOX", m.text, m.seen, m.delivered, reason)) << reason;
    }

    std::string dir_;
    std::string user_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int port_ = 0;
    // 0 while no server runs.
    pid_t dovecot_ = 0;
    std::string lastReason_;
    // Collects the log lines that the tests search for passwords and error messages.
    ScopedMapiHooks hooks_;
};

TEST_F(MailStoreImap, FoldersAndSearchesAreTheSameThroughBothBackEnds) {
    fill();
    CMAPIEX imap;
    ASSERT_TRUE(imap.m_lpStore) << imap.m_LastError;
    // The first session has already chosen its account, so changing the default affects only the
    // one made next.
    SetDefaultAccount("Disk");
    CMAPIEX disk;
    ASSERT_TRUE(disk.m_lpStore) << disk.m_LastError;

    for (CMAPIEX* session : {&imap, &disk}) {
        SCOPED_TRACE(session == &imap ? "imap" : "maildir");
        std::vector<std::string> seen;
        for (int i = 0; i < session->m_pFolders->Count(); ++i)
            seen.push_back(session->m_pFolders->Get(i)->Name + "=" +
                           std::to_string(session->m_pFolders->Get(i)->Kind));
        // Gathered just for the failure message, to show what really lies on disk.
        std::string files;
        for (const auto& e : fs::directory_iterator(dir_ + "/home/Maildir"))
            files += e.path().filename().string() + " ";
        // Outbox, Sent and Trash exist beside the inbox but are not offered; Drafts is, as an
        // ordinary folder of kind 10.
        EXPECT_EQ(Joined(seen), "Inbox=0 | Archive=10 | Drafts=10 | Projects=10") << files;
        EXPECT_EQ(session->m_InboxName, "Inbox");
    }
    std::vector<StoreFolder> top;
    std::string reason;
    // The store itself lists every top folder, including those the session leaves out, so their
    // kinds can be checked here. "INBOX/Archive" is not a top folder and is absent.
    ASSERT_TRUE(imap.m_lpStore->readFolders(top, reason));
    std::vector<std::string> kinds;
    for (const auto& f : top) {
        mapi_TEntryid id;
        id.SetStoreId("mail:" + f.id);
        kinds.push_back(f.name + "=" + std::to_string(imap.ClassifyFolder(id, f)));
    }
    EXPECT_EQ(Joined(kinds), "Inbox=0 | Drafts=10 | Outbox=1 | Projects=10 | Sent=2 | Trash=3");

    auto table = SearchTable();
    for (const auto& d : DaysTable()) table.push_back(d);
    for (int round = 0; round < 2; ++round) // again in the same sessions, from what they keep
        for (const auto& c : table) {
            const std::string viaImap = Joined(Subjects(imap.FindMessages(c.type, c.text, "Inbox")));
            const std::string viaDisk = Joined(Subjects(disk.FindMessages(c.type, c.text, "Inbox")));
            // Each back end is held to the same expected subjects, in the same order, so a
            // difference points at one of them. The message names the search that failed.
            EXPECT_EQ(viaImap, Joined(c.subjects)) << "type " << c.type << " \"" << c.text << "\"";
            EXPECT_EQ(viaDisk, viaImap) << "type " << c.type << " \"" << c.text << "\"";
        }
}

TEST_F(MailStoreImap, ReadingLeavesMessagesUnreadAndNewMailIsSeen) {
    fill();
    CMAPIEX session;
    std::unique_ptr<CMAPIMessages> unread(session.FindMessages(1, "", "Inbox"));
    ASSERT_TRUE(unread);
    ASSERT_EQ(unread->Count(), 2);
    CMAPIMessage* meeting = unread->Get(0);
    ASSERT_TRUE(session.ReadMessageBody(*meeting));
    // The message has several parts; the plain one has to be chosen.
    EXPECT_EQ(meeting->Body, "Plain part here.\n");
    // IMAP can mark a message as read when its body is fetched. Both must still be unread, here
    // and in the new session below, which cannot answer from what this one keeps.
    EXPECT_EQ(Joined(Subjects(session.FindMessages(1, "", "Inbox"))), "Meeting | Quarterly report");
    CMAPIEX fresh; // a new session asks the server again
    EXPECT_EQ(Joined(Subjects(fresh.FindMessages(1, "", "Inbox"))), "Meeting | Quarterly report");

    // New mail and flags changed elsewhere show in the same session.
    auto other = connect();
    ASSERT_TRUE(other) << lastReason_;
    std::string reason;
    // Dated a minute ahead, so that it sorts after the messages already there.
    ASSERT_TRUE(other->append("INBOX", "From: z@z.z\nSubject: Later\n\nhi\n", false,
                              TDateTime::Now().ToUnixSeconds() + 60, reason))
        << reason;
    EXPECT_EQ(Joined(Subjects(session.FindMessages(1, "", "Inbox"))),
              "Meeting | Quarterly report | Later");

    // A message gone since it was listed.
    ASSERT_TRUE(other->create("Elsewhere", reason));
    std::unique_ptr<CMAPIMessages> all(session.FindMessages(99, "", "Inbox"));
    ASSERT_TRUE(all);
    // Removes the mail behind the server's back, then recreates the empty folders for the mail
    // user so that the server can go on working with them.
    fs::remove_all(dir_ + "/home/Maildir/cur");
    fs::remove_all(dir_ + "/home/Maildir/new");
    fs::create_directories(dir_ + "/home/Maildir/cur");
    fs::create_directories(dir_ + "/home/Maildir/new");
    ::chown((dir_ + "/home/Maildir/cur").c_str(), uid_, gid_);
    ::chown((dir_ + "/home/Maildir/new").c_str(), uid_, gid_);
    // The listed entry outlives its message; reading it must fail instead of giving a body.
    EXPECT_FALSE(session.ReadMessageBody(*all->Get(0)));
}

TEST_F(MailStoreImap, AWrongPasswordOpensNothingAndNoPasswordIsLogged) {
    fill();
    // Overwrites the password alone. The Store value from SetUp stays in force, as the expected
    // refusal names its user "tester".
    WriteAccount("Imap", {{"Password", CTString::Scramble("wrong-secret")}});
    CMAPIEX session;
    EXPECT_TRUE(session.IsUsable());
    // The account counts as usable, yet no store is open, so a caller has to look at m_lpStore or
    // m_LastError as well.
    EXPECT_FALSE(session.m_lpStore);
    EXPECT_EQ(session.m_pFolders->Count(), 0);
    EXPECT_NE(session.m_LastError.find("refused the login of tester"), std::string::npos)
        << session.m_LastError;
    EXPECT_EQ(session.FindMessages(1, "", "Inbox"), nullptr);
    for (const auto& line : hooks_.log) {
        EXPECT_EQ(line.find("wrong-secret"), std::string::npos) << line;
        // The scrambled form must not be logged either, as it can be turned back into the
        // password.
        EXPECT_EQ(line.find(CTString::Scramble("wrong-secret")), std::string::npos) << line;
    }
    EXPECT_EQ(session.m_LastError.find("wrong-secret"), std::string::npos);
}

TEST_F(MailStoreImap, TlsNeedsATrustedCertificateBeforeThePasswordIsSent) {
    // Not trusted: the system's store does not hold this test's certificate.
    EXPECT_FALSE(connect("starttls"));
    EXPECT_NE(lastReason_.find("certificate of 127.0.0.1 is refused"), std::string::npos)
        << lastReason_;
    // Trusted through the account's CA file.
    auto store = connect("starttls", dir_ + "/cert.pem");
    ASSERT_TRUE(store) << lastReason_;
    std::vector<StoreFolder> top;
    std::string reason;
    EXPECT_TRUE(store->readFolders(top, reason)) << reason;
    // With the certificate accepted, the wrong password is what remains to make this fail.
    EXPECT_FALSE(connect("starttls", dir_ + "/cert.pem", "wrong"));
}

TEST_F(MailStoreImap, ADroppedConnectionIsOpenedAgainByTheNextRequest) {
    fill();
    // A time-out of one second, because the last part of the test has to wait until it runs out.
    auto store = connect("none", "", kPassword, 1);
    ASSERT_TRUE(store) << lastReason_;
    std::vector<const Envelope*> listed;
    std::string reason;
    ASSERT_TRUE(store->listMessages("INBOX", listed, reason)) << reason;
    // Kept as a number, since later calls fill the same vector again.
    const std::size_t count = listed.size();
    ASSERT_GT(count, 0u);

    // The server drops the connection: the request that meets it fails, the next one opens a
    // new one.
    dropConnections();
    // The request is not repeated behind the caller's back: it fails once and names the host.
    EXPECT_FALSE(store->listMessages("INBOX", listed, reason));
    EXPECT_NE(reason.find("127.0.0.1"), std::string::npos) << reason;
    reason.clear();
    ASSERT_TRUE(store->listMessages("INBOX", listed, reason)) << reason;
    EXPECT_EQ(listed.size(), count);
    std::vector<StoreFolder> top;
    EXPECT_TRUE(store->readFolders(top, reason)) << reason;

    // Opening again keeps the store's time-out: a server that never answers fails the request.
    stopServer();
    dropConnections();
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Connections just closed on this port can linger in the kernel, and without this option the
    // bind could be refused.
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Fatal: if the test cannot take the port, the request below would fail for another reason
    // than silence.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(s, 4);
    EXPECT_FALSE(store->listMessages("INBOX", listed, reason)); // meets the closed connection
    reason.clear();
    // The kernel completes connections for a listening socket even when nobody accepts them.
    // Connecting thus succeeds, and only the missing greeting lets the time-out strike.
    EXPECT_FALSE(store->listMessages("INBOX", listed, reason)); // opens again: no greeting
    EXPECT_NE(reason.find("no answer"), std::string::npos) << reason;
    ::close(s);
}

// Where the server offers SPECIAL-USE the session asks for it with LIST (SPECIAL-USE); a server
// that does not offer it is asked only the plain LIST. Both find the Sent folder.
TEST_F(MailStoreImap, SpecialUseFoldersAreListedWhereTheServerOffersIt) {
    fill();
    struct Case {
        std::string capabilities; // empty: dovecot's own, which hold SPECIAL-USE
        bool asked;
    };
    // The first case expects the extra question, the second announces a list without SPECIAL-USE
    // and expects it to be left out.
    for (const Case& c : {Case{"", true}, Case{"IMAP4rev1 LITERAL+ UIDPLUS", false}}) {
        SCOPED_TRACE(c.capabilities);
        stopServer();
        // Old raw logs would show the commands of the previous case.
        fs::remove_all(dir_ + "/home/dovecot.rawlog");
        startServer(true, c.capabilities);
        ASSERT_FALSE(HasFatalFailure());
        auto store = connect();
        ASSERT_TRUE(store) << lastReason_;
        std::vector<StoreFolder> top;
        std::string reason;
        ASSERT_TRUE(store->readFolders(top, reason)) << reason;
        // The same answer is expected in both cases, so without SPECIAL-USE the folders have to be
        // found some other way than by the server's marks.
        EXPECT_EQ(store->specialFolders().sent, "Sent");
        EXPECT_EQ(store->specialFolders().trash, "Trash");
        // Ends the session before its log is read.
        store.reset();
        // The server's process writes its raw log as it goes: wait until what was asked is in.
        auto logged = [&](const std::string& text) {
            return text.find("LIST \"\" \"*\"") != std::string::npos &&
                   (!c.asked || text.find("LIST (SPECIAL-USE)") != std::string::npos);
        };
        // Waits at most 100 times 50 ms, 5 seconds in all. If the lines never come, the checks
        // below fail and print what was sent.
        std::string sent = clientLines();
        for (int i = 0; i < 100 && !logged(sent); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sent = clientLines();
        }
        EXPECT_NE(sent.find("LIST \"\" \"*\""), std::string::npos) << sent;
        // Compares presence with expectation, so an unwanted question fails the test just as a
        // missing one does.
        EXPECT_EQ(sent.find("LIST (SPECIAL-USE) \"\" \"*\"") != std::string::npos, c.asked)
            << sent;
    }
}

// "Extended sending" files its copy of the message in the account's Sent folder on the server.
TEST_F(MailStoreImap, ExtendedSendingKeepsItsCopyInTheSentFolder) {
    fill();
    const std::string bin = homePath("bin");
    fs::create_directories(bin);
    // This sendmail writes its input to "out.eml" beside itself, so the test can see what would
    // have been sent.
    writeFileText(bin + "/sendmail", "#!/bin/sh\ncat > \"$(dirname \"$0\")/out.eml\"\n");
    ::chmod((bin + "/sendmail").c_str(), 0755);
    // Adds the sending values to the account; its Store remains the IMAP server, where the copy
    // has to go.
    WriteAccount("Imap", {{"SendWith", "sendmail"}, {"SendCommand", bin + "/sendmail -t"}});

    CMapiAdmin admin;
    ASSERT_TRUE(admin.Logon(0, "", "", 0)) << admin.m_strError;
    ASSERT_TRUE(admin.CreateMessage({"ann@example.org"}, "Copy kept", "Body text", "", true))
        << admin.m_strError;
    ASSERT_TRUE(admin.SendMessage()) << admin.m_strError;
    EXPECT_NE(readFileText(bin + "/out.eml").find("Copy kept"), std::string::npos);

    // A separate connection shows what the server holds and not what the sending session
    // remembers.
    auto other = connect();
    ASSERT_TRUE(other) << lastReason_;
    std::vector<const Envelope*> listed;
    std::string reason;
    ASSERT_TRUE(other->listMessages("Sent", listed, reason)) << reason;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->subject, "Copy kept");
    // The sender's own copy is filed as already read, and with a delivery time.
    EXPECT_FALSE(listed[0]->unread);
    EXPECT_GT(listed[0]->delivered, 0);
    for (const auto& line : hooks_.log)
        EXPECT_EQ(line.find("No copy in Sent"), std::string::npos) << line;
}

TEST_F(MailStoreImap, ADeadServerFailsTheCallAfterTheTimeOut) {
    // Accepts connections and never says a word.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0, so the kernel picks one; getsockname tells which after listen.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 4);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    StoreLocation loc{StoreLocation::Imap, "", "tester", "127.0.0.1", ntohs(a.sin_port)};
    MailAccount account;
    account.security = "none";
    std::string reason;
    const auto start = std::chrono::steady_clock::now();
    // One second is the store's time-out; nothing is ever accepted, so no greeting can arrive.
    EXPECT_FALSE(ImapStore::Open(loc, account, reason, 1));
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(s);
    // Generous against slow machines, yet short enough to show that the given time-out ended the
    // wait.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_NE(reason.find("no answer"), std::string::npos) << reason;
}
