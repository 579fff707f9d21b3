// The TFTP server against a small client of the test's own (raw UDP), for what a stock client
// cannot send: options, a lost or repeated ACK, a stranger's packet, a client that stops; and
// the opener that keeps peers' names inside the shared folders.

#include "platform/confinedfile.h"
#include "platform/tftpserver.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::ConfinedName;
using platform::TftpServer;
using platform::UniqueFd;

namespace {

// The folders a peer may name, relative to the base folder. Contacts.xml lies beside them in the
// same base, so a name can be well formed, point to an existing file and still have to be refused.
const std::vector<std::string> kShared{"Messages", "Greetings"};

// Replaces the whole content. The stream is a temporary that closes at the end of the statement,
// so the data can be read back from the next line on.
void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// A missing file reads as an empty string, so a comparison with "old" also fails when the file is
// gone.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads from the descriptor's current position and leaves it open for its owner. A read error ends
// the loop just as the end of the file does.
std::string readFd(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// Without the i / 251 term the bytes would repeat every 256, and all full blocks of 512 or 1024
// bytes would be equal. With it byte 0 is 0, byte 512 is 2 and byte 1024 is 4, so a swapped, lost
// or doubled block changes the result.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

// A data folder with the shared folders, a file outside them and links.
class SharedFolder {
public:
    // The three links differ in where they lead: out of the base folder, to a file that may be
    // served by its own name, and to a folder below a shared one. All must be refused, so the
    // target cannot be what decides.
    SharedFolder() {
        fs::create_directories(path("Messages/Sub"));
        fs::create_directories(path("Greetings/Main"));
        writeFile(path("Messages/a.wav"), "RIFF-a");
        writeFile(path("Greetings/Main/g.wav"), "RIFF-g");
        writeFile(path("Contacts.xml"), "<contacts/>");
        fs::create_symlink("/etc/passwd", path("Messages/passwd"));
        fs::create_symlink(path("Messages/a.wav"), path("Messages/alias.wav"));
        fs::create_directory_symlink(path("Greetings/Main"), path("Messages/linked"));
    }
    // Ends in a slash because path() appends the name directly, and the openers get the same
    // string as their base.
    std::string base() const { return dir_.path().toStdString() + "/"; }
    std::string path(const std::string& name) const { return base() + name; }
    // Sorted because a directory iterator has no fixed order, and the tests compare a listing from
    // before a write with one from after it. Links and subfolders are listed too, but not what is
    // inside them.
    std::vector<std::string> entries(const std::string& folder) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path(folder)))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    // Removes the folder when it is destroyed. Tests therefore declare the SharedFolder before the
    // ServerRig, so that the server goes first and does not lose its files while it runs.
    QTemporaryDir dir_;
};

// The server with handlers that serve the shared folders, reads and writes.
class ServerRig {
public:
    explicit ServerRig(const SharedFolder& folder, platform::TftpTiming timing = {200, 3},
                       platform::TftpLimits limits = {}) {
        platform::TftpEvents events;
        // Captured by value: the handlers are kept by the server and run long after this
        // constructor has returned.
        const std::string base = folder.base();
        // The name is parsed and opened in one go, and grant just follows whether a descriptor
        // came back. A malformed name, a missing file and a link thus all look the same to the
        // server, which answers them with error code 1.
        events.readFile = [base](std::string& name, const std::string&, bool& grant,
                                 UniqueFd& file) {
            file = platform::openConfinedRead(base, platform::parseConfinedName(name, kShared),
                                              nullptr);
            grant = bool(file);
        };
        events.writeFile = [base](std::string& name, const std::string&, bool& grant,
                                  platform::TftpWriteTarget& target) {
            // The target is an open folder and a bare file name, not a path. The last part is
            // taken only after the folder has opened, since a refused name may have no parts to
            // take it from.
            const ConfinedName n = platform::parseConfinedName(name, kShared);
            target.folder = platform::openConfinedParent(base, n, nullptr);
            if (target.folder) target.fileName = n.parts.back();
            grant = bool(target.folder);
        };
        // Keeps a pointer to this rig, which must therefore stay at its address. The atomic member
        // sees to that, as it makes the rig neither copyable nor movable.
        events.transferComplete = [this] { ++completed; };
        server.setEvents(std::move(events));
        server.setTiming(timing);
        server.setLimits(limits);
        std::string why;
        // Port 0 lets the system pick a free port, which the tests ask for with server.port().
        // EXPECT is used because the ASSERT macros return from the function and cannot be used in
        // a constructor.
        EXPECT_TRUE(server.start(QHostAddress::LocalHost, 0, &why)) << why;
    }
    // Waits (real time: the server's time-outs are the point) until no transfer is left.
    bool idle(int ms = 5000) {
        // Polls every 10 ms and gives up with false after ms. Tests call it before they read
        // completed or list the folder, because the client's last packet is still on its way to
        // the server when send returns.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (server.transfers() > 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    TftpServer server;
    std::atomic<int> completed{0};
};

// The meaning of number depends on op: a block number in DATA (3) and ACK (4), a code in ERROR
// (5). In an option reply (6) there is no such field, and it holds the first two letters of the
// option text. Both op and number are in host byte order.
struct Packet {
    quint16 op = 0;
    quint16 number = 0;
    std::string body; // after opcode and number
    // The sender's port. A transfer answers from a port of its own, so replies have to go there
    // and not to the port that took the request.
    quint16 from = 0;
};

// A TFTP client made of raw datagrams.
class RawClient {
public:
    // From an address of the loopback net (any 127.x.y.z is this machine).
    explicit RawClient(const char* from = "127.0.0.1") {
        // Each client has its own socket and so its own port, which makes two clients on one
        // address two different peers for a transfer.
        fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        // The port stays 0 from the initialisation, so bind fixes the address and lets the system
        // choose the port.
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &a.sin_addr);
        ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    void send(quint16 port, const std::string& packet) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&a),
                 sizeof a);
    }
    // Gives nullopt on a time-out, on an error and for a datagram of less than 4 bytes. With ms 0
    // it takes what has already arrived and does not wait.
    std::optional<Packet> receive(int ms = 3000) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return std::nullopt;
        // Larger than the largest UDP payload, so no datagram is cut off.
        char buf[70000];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // Opcode and number take 4 bytes. The check also catches the -1 of a failed call before n
        // is used as a length below.
        if (n < 4) return std::nullopt;
        Packet out;
        // The casts matter where char is signed: a low byte of 0x80 would otherwise widen to a
        // negative number and overwrite the high byte in the OR.
        out.op = static_cast<quint16>((static_cast<unsigned char>(buf[0]) << 8) |
                                      static_cast<unsigned char>(buf[1]));
        out.number = static_cast<quint16>((static_cast<unsigned char>(buf[2]) << 8) |
                                          static_cast<unsigned char>(buf[3]));
        out.body.assign(buf + 4, static_cast<std::size_t>(n - 4));
        out.from = ntohs(from.sin_port);
        return out;
    }

    // High byte first, as the protocol wants it: word(258) is the bytes 1 and 2. The braces build
    // a string from two characters, so a zero byte is kept.
    static std::string word(quint16 v) {
        return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
    }
    // Opcode 1 asks for a read and 2 for a write. Name, mode and each option string end in a NUL,
    // and options come as a name followed by its value. request(1, "a") is 10 bytes: 00 01, "a",
    // 00, "octet", 00.
    static std::string request(quint16 op, const std::string& name,
                               const std::vector<std::string>& options = {},
                               const std::string& mode = "octet") {
        std::string p = word(op) + name + '\0' + mode + '\0';
        for (const std::string& o : options)
            p += o + '\0';
        return p;
    }
    static std::string ack(quint16 n) { return word(4) + word(n); }
    // A payload shorter than the block size marks the last block, so the caller decides with its
    // length whether the transfer ends here.
    static std::string data(quint16 n, const std::string& payload) {
        return word(3) + word(n) + payload;
    }

private:
    UniqueFd fd_;
};

} // namespace

// =============================================================================================

TEST(TftpOpener, ServesRegularFilesBelowTheSharedFoldersAndRefusesEverythingElse) {
    // Calls the parser and the opener directly, with no server between them, so that each refusal
    // can be seen with its reason.
    SharedFolder folder;
    struct Row {
        const char* name;
        const char* served; // the content, or nullptr for a refusal
    };
    // The first four rows are accepted spellings: backslashes, another letter case, "./" and a
    // doubled slash. The others are refused for different reasons: outside the shared folders,
    // "..", absolute, drive or host names, control characters, folders, a missing file and links.
    const Row rows[] = {
        {"Messages\\a.wav", "RIFF-a"},
        {"messages/a.wav", "RIFF-a"},
        {"Greetings/Main/g.wav", "RIFF-g"},
        {"./Messages//a.wav", "RIFF-a"},
        {"", nullptr},
        {"Contacts.xml", nullptr},
        {"Messages/../Contacts.xml", nullptr},
        {"Messages\\..\\Contacts.xml", nullptr},
        {"..", nullptr},
        {"/etc/passwd", nullptr},
        {"\\Messages\\a.wav", nullptr},
        {"C:Messages/a.wav", nullptr},
        {"c:\\Messages\\a.wav", nullptr},
        {"//host/Messages/a.wav", nullptr},
        {"\\\\host\\Messages\\a.wav", nullptr},
        {"Messages/a\n.wav", nullptr},
        {"Messages/a\x7f.wav", nullptr},
        {"Messages", nullptr},
        {"Messages/Sub", nullptr},
        {"Messages/missing.wav", nullptr},
        {"Messages/passwd", nullptr},
        {"Messages/alias.wav", nullptr},
        {"Messages/linked/g.wav", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string why;
        // A name the parser rejects is still passed on to the opener, which must return no
        // descriptor and give a reason. Callers can chain the two calls without a check in
        // between.
        const ConfinedName name = platform::parseConfinedName(r.name, kShared);
        UniqueFd fd = platform::openConfinedRead(folder.base(), name, &why);
        if (r.served) {
            // ASSERT, because the next line reads from the descriptor.
            ASSERT_TRUE(fd) << why;
            EXPECT_EQ(readFd(fd.get()), r.served);
        } else {
            EXPECT_FALSE(fd);
            EXPECT_FALSE(why.empty());
        }
    }
    // A name keeps the shared folder's own spelling.
    EXPECT_EQ(platform::parseConfinedName("MESSAGES\\x.wav", kShared).relative(), "Messages/x.wav");
}

TEST(TftpOpener, AWriteTargetIsAFolderBelowTheSharedOnesAndNeverALinkOrFolder) {
    SharedFolder folder;
    struct Row {
        const char* name;
        bool allowed;
    };
    // An existing regular file is allowed, as a write replaces it, and a new name is allowed when
    // its folder exists. Messages/passwd and Messages/Sub have a good parent too, but the last
    // part is a link or a folder.
    const Row rows[] = {
        {"Messages/new.wav", true},       {"Messages/a.wav", true},
        {"Greetings/Main/n.wav", true},   {"Messages/passwd", false},
        {"Messages/alias.wav", false},    {"Messages/Sub", false},
        {"Messages/NoSuch/n.wav", false}, {"Messages/linked/n.wav", false},
        {"Contacts.xml", false},          {"Messages/../Contacts.xml", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // What opens is the parent folder, not the file, so a true row says nothing about the file
        // being there.
        const UniqueFd fd = platform::openConfinedParent(
            folder.base(), platform::parseConfinedName(r.name, kShared), nullptr);
        EXPECT_EQ(bool(fd), r.allowed);
    }
    // No folder is made for a write.
    EXPECT_FALSE(fs::exists(folder.path("Messages/NoSuch")));
}

// =============================================================================================

TEST(TftpServer, OptionsAreAcknowledgedWithTheFileSizeAndTheBlockSizeIsUsed) {
    SharedFolder folder;
    // At 1024 bytes a block this makes blocks of 1024, 1024 and 952 bytes.
    const std::string content = pattern(3000);
    writeFile(folder.path("Messages/m.wav"), content);
    ServerRig rig(folder);
    RawClient client;
    // A tsize of 0 in a read request asks for the size; the reply carries 3000 in its place.
    client.send(rig.server.port(),
                RawClient::request(1, "Messages/m.wav", {"blksize", "1024", "tsize", "0"}));
    auto oack = client.receive();
    ASSERT_TRUE(oack);
    EXPECT_EQ(oack->op, 6);
    // receive() has taken the first two letters of the option text for a number, so they are put
    // back in front of the body.
    const std::string options = RawClient::word(oack->number) + oack->body;
    // The literal is cut after each NUL because "\01024" would be read as the octal escape \010
    // followed by "24". The length is 8 + 5 + 6 + 5 = 24 bytes and has to be given, since the text
    // contains NULs.
    EXPECT_EQ(options, std::string("blksize\0"
                                   "1024\0"
                                   "tsize\0"
                                   "3000\0",
                                   24));
    // ACK 0 accepts the options, and the first data block follows it. It goes to the port the
    // reply came from.
    client.send(oack->from, RawClient::ack(0));
    std::string got;
    for (quint16 n = 1;; ++n) {
        auto d = client.receive();
        ASSERT_TRUE(d);
        ASSERT_EQ(d->op, 3);
        ASSERT_EQ(d->number, n);
        got += d->body;
        // Acknowledged before the check for the last block, because the server needs the final ACK
        // too before it counts the transfer as complete.
        client.send(d->from, RawClient::ack(n));
        if (d->body.size() < 1024) break;
        EXPECT_EQ(d->body.size(), 1024u);
    }
    EXPECT_EQ(got, content);
    EXPECT_TRUE(rig.idle());
    EXPECT_EQ(rig.completed, 1);
}

TEST(TftpServer, BlockNumbersRollOverInAFileOfMoreThan65535Blocks) {
    SharedFolder folder;
    // 614403 bytes in blocks of 8 are 76800 full blocks and one of 3 bytes. The small block size
    // keeps the file small: with 512 bytes a block it would need more than 32 MB to pass 65535
    // blocks.
    const std::string content = pattern(600 * 1024 + 3);
    writeFile(folder.path("Messages/long.wav"), content);
    ServerRig rig(folder);
    RawClient client;
    client.send(rig.server.port(), RawClient::request(1, "Messages/long.wav", {"blksize", "8"}));
    auto oack = client.receive();
    ASSERT_TRUE(oack);
    ASSERT_EQ(oack->op, 6);
    client.send(oack->from, RawClient::ack(0));
    std::string got;
    got.reserve(content.size());
    // Wraps from 65535 to 0 as the block number in the packet does, while blocks counts on and
    // proves that the wrap was reached.
    quint16 expected = 1;
    std::size_t blocks = 0;
    for (;;) {
        auto d = client.receive();
        ASSERT_TRUE(d) << "after " << blocks << " blocks";
        ASSERT_EQ(d->op, 3);
        ASSERT_EQ(d->number, expected);
        got += d->body;
        ++blocks;
        client.send(d->from, RawClient::ack(expected));
        ++expected;
        if (d->body.size() < 8) break;
    }
    EXPECT_GT(blocks, 65536u);
    // Not EXPECT_EQ, which would print both strings of 600 KB when they differ.
    EXPECT_TRUE(got == content);
}

TEST(TftpServer, ResendsOnlyOnATimeOutAfterThePeerAnsweredAndAnswersAStrangerWithoutBreakingIt) {
    SharedFolder folder;
    // Four blocks without options: three of 512 bytes and one of 464.
    const std::string content = pattern(2000);
    writeFile(folder.path("Messages/m.wav"), content);
    ServerRig rig(folder, {400, 3});
    RawClient client;
    // With no options in the request there is no option reply, and block 1 is the first answer.
    client.send(rig.server.port(), RawClient::request(1, "Messages/m.wav"));
    auto first = client.receive();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->number, 1);
    // The peer's repeated request gets the block once more, on the same transfer.
    client.send(rig.server.port(), RawClient::request(1, "Messages/m.wav"));
    auto again = client.receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->op, 3);
    EXPECT_EQ(again->number, 1);
    EXPECT_EQ(again->body, first->body);
    const quint16 tid = first->from;
    // The same port shows that the repeated request did not open a second transfer.
    EXPECT_EQ(again->from, tid);

    client.send(tid, RawClient::ack(1));
    auto second = client.receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->number, 2);
    // Once the peer has answered, a time-out sends the block again.
    auto resent = client.receive();
    ASSERT_TRUE(resent);
    EXPECT_EQ(resent->number, 2);
    // A repeated ACK sends nothing again (only the time-out does, much later).
    client.send(tid, RawClient::ack(1));
    // The wait of 150 ms is shorter than the rig's 400, so a copy due to the time-out does not
    // fall into it.
    EXPECT_FALSE(client.receive(150));

    // A packet from another port gets ERROR 5 there; the transfer goes on.
    RawClient stranger;
    // This is the very ACK the transfer is waiting for. Only the sender's port is wrong, so a
    // server that did not compare ports would go on to block 3.
    stranger.send(tid, RawClient::ack(2));
    auto error = stranger.receive();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->op, 5);
    EXPECT_EQ(error->number, 5);
    // Block 2 arrived twice but is added once. The loop below therefore starts at block 3.
    std::string got = first->body + second->body;
    client.send(tid, RawClient::ack(2));
    for (quint16 n = 3;; ++n) {
        auto d = client.receive();
        ASSERT_TRUE(d);
        ASSERT_EQ(d->op, 3);
        if (d->number != n) continue; // a time-out's copy under load
        got += d->body;
        client.send(tid, RawClient::ack(n));
        if (d->body.size() < 512) break;
    }
    EXPECT_EQ(got, content);
    EXPECT_TRUE(rig.idle());
    EXPECT_EQ(rig.completed, 1);
}

TEST(TftpServer, AWriteIsStoredWholeAndABrokenOneLeavesTheOldFileAndNoTemporaryFile) {
    SharedFolder folder;
    writeFile(folder.path("Messages/old.wav"), "old");
    const auto before = folder.entries("Messages");
    // Sent as blocks of 512, 512 and 276 bytes.
    const std::string content = pattern(1300);

    // A client that stops after the first block.
    {
        // Short timing, because the server has to notice by itself that the client has gone. Each
        // part has its own rig in its own scope, so completed starts at 0 and the previous server
        // is gone.
        ServerRig rig(folder, {100, 2});
        RawClient client;
        client.send(rig.server.port(), RawClient::request(2, "Messages/old.wav"));
        auto ack0 = client.receive();
        ASSERT_TRUE(ack0);
        ASSERT_EQ(ack0->op, 4);
        // A write request without options is answered with ACK 0, and the data goes to the port
        // that sent it.
        ASSERT_EQ(ack0->number, 0);
        client.send(ack0->from, RawClient::data(1, content.substr(0, 512)));
        auto ack1 = client.receive();
        ASSERT_TRUE(ack1);
        EXPECT_EQ(ack1->number, 1);
        EXPECT_EQ(folder.entries("Messages").size(), before.size() + 1); // the temporary file
        // After the client's silence the server must give up by itself. The folder is compared
        // only after that, when the temporary file has to be gone.
        EXPECT_TRUE(rig.idle());
        EXPECT_EQ(readFile(folder.path("Messages/old.wav")), "old");
        EXPECT_EQ(folder.entries("Messages"), before);
        EXPECT_EQ(rig.completed, 0);
    }
    // The server stopped in the middle of a write.
    {
        ServerRig rig(folder);
        RawClient client;
        client.send(rig.server.port(), RawClient::request(2, "Messages/old.wav"));
        auto ack0 = client.receive();
        ASSERT_TRUE(ack0);
        client.send(ack0->from, RawClient::data(1, content.substr(0, 512)));
        // Waiting for the ACK of block 1 makes sure that the write is under way when the server is
        // stopped.
        ASSERT_TRUE(client.receive());
        rig.server.stop();
        EXPECT_FALSE(rig.server.active());
        // Checked without idle(): stop() must not return while a transfer is left.
        EXPECT_EQ(rig.server.transfers(), 0);
        EXPECT_EQ(readFile(folder.path("Messages/old.wav")), "old");
        EXPECT_EQ(folder.entries("Messages"), before);
    }
    // A whole write, with its last block sent twice.
    {
        ServerRig rig(folder);
        RawClient client;
        client.send(rig.server.port(), RawClient::request(2, "Messages/old.wav"));
        auto ack0 = client.receive();
        ASSERT_TRUE(ack0);
        quint16 n = 1;
        // Runs for at = 0, 512 and 1024 and leaves n at 4. With <= a content of an exact multiple
        // of 512 bytes would still get its empty last block, as substr at the very end is valid
        // and empty.
        for (std::size_t at = 0; at <= content.size(); at += 512, ++n) {
            client.send(ack0->from, RawClient::data(n, content.substr(at, 512)));
            auto a = client.receive();
            ASSERT_TRUE(a);
            EXPECT_EQ(a->op, 4);
            EXPECT_EQ(a->number, n);
        }
        // Block 3 again, with its 276 bytes. The transfer has to outlive its last block to answer
        // this; a client whose final ACK was lost would otherwise get no answer.
        client.send(ack0->from, RawClient::data(n - 1, content.substr(1024)));
        auto repeated = client.receive();
        ASSERT_TRUE(repeated);
        EXPECT_EQ(repeated->number, n - 1);
        // Read before idle(), so the file must be in place once the last block is acknowledged,
        // not only when the transfer has ended.
        EXPECT_EQ(readFile(folder.path("Messages/old.wav")), content);
        EXPECT_EQ(folder.entries("Messages"), before);
        EXPECT_TRUE(rig.idle());
        // The repeated block must not count as a second completed write.
        EXPECT_EQ(rig.completed, 1);
    }
}

TEST(TftpServer, AWriteThatFindsNoRoomGetsDiskFullAndLeavesTheOldFile) {
    SharedFolder folder;
    writeFile(folder.path("Messages/old.wav"), "old");
    const auto before = folder.entries("Messages");
    ServerRig rig(folder);
    // The file size limit of the process stands in for a full disk.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default this signal ends the process. Ignored, it leaves the write call to fail with an
    // error, which is what the server has to handle.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The first block of 512 bytes fits and the second would reach 1024. Only the soft limit is
    // lowered, so it can be raised again without privileges. It holds for the whole process, which
    // is why the files were written before.
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    RawClient client;
    client.send(rig.server.port(), RawClient::request(2, "Messages/old.wav"));
    auto ack0 = client.receive();
    std::optional<Packet> last;
    // No ASSERT until the limit and the signal handler are restored: it would return from the test
    // and leave both changed for the tests that follow.
    if (ack0) {
        for (quint16 n = 1; n <= 3; ++n) {
            client.send(ack0->from, RawClient::data(n, std::string(512, 'x')));
            last = client.receive();
            // Stops at the first reply that is not an ACK, so last holds the error.
            if (!last || last->op != 4) break;
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->op, 5);
    // Code 3 is the disk-full error.
    EXPECT_EQ(last->number, 3);
    EXPECT_TRUE(rig.idle());
    EXPECT_EQ(readFile(folder.path("Messages/old.wav")), "old");
    EXPECT_EQ(folder.entries("Messages"), before);
}

TEST(TftpServer, RefusalsAndBadRequestsGetTheirErrorCodes) {
    SharedFolder folder;
    ServerRig rig(folder);
    struct Row {
        std::string packet;
        quint16 code;
    };
    // A refused name gives code 1 for a read and code 2 for a write. Code 4 is for requests that
    // are wrong in themselves: a mode other than octet, and a name with neither its closing NUL
    // nor a mode.
    const Row rows[] = {
        {RawClient::request(1, "Contacts.xml"), 1},
        {RawClient::request(1, "Messages/passwd"), 1},
        {RawClient::request(2, "Contacts.xml"), 2},
        {RawClient::request(2, "Messages/alias.wav"), 2},
        {RawClient::request(1, "Messages/a.wav", {}, "mail"), 4},
        {RawClient::word(1) + "Messages/a.wav", 4},
    };
    for (const Row& r : rows) {
        // A new client for each row, so a late reply to one row cannot be taken for the answer to
        // the next.
        RawClient client;
        client.send(rig.server.port(), r.packet);
        auto e = client.receive();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->op, 5);
        EXPECT_EQ(e->number, r.code);
    }
    // None of the refusals may leave a transfer behind.
    EXPECT_TRUE(rig.idle());
}

TEST(TftpServer, StoppingInTheMiddleOfAReadJoinsTheThreadAtOnce) {
    SharedFolder folder;
    writeFile(folder.path("Messages/m.wav"), pattern(5000));
    // Held by pointer so that the test can choose the moment of destruction. With 60000 ms, a
    // server that waited for its time-out before it ended would miss the 5 second limit below by
    // far.
    auto rig = std::make_unique<ServerRig>(folder, platform::TftpTiming{60000, 5});
    RawClient client;
    client.send(rig->server.port(), RawClient::request(1, "Messages/m.wav"));
    // The first of several blocks has arrived and is not acknowledged, so the transfer is now
    // waiting for the peer.
    ASSERT_TRUE(client.receive());
    EXPECT_EQ(rig->server.transfers(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    rig.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// ---------------------------------------------------------------------------------------------
// Load: what one peer or many can make the server hold and send.

namespace {

// The count includes the descriptor the iterator itself opens. It is in both counts that are
// compared, so it cancels out. Reading /proc ties this to Linux.
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Every packet that arrives within ms.
std::vector<Packet> drain(RawClient& c, int ms) {
    std::vector<Packet> out;
    // The wait starts anew after each packet, so a steady stream can keep this going longer than
    // ms.
    while (auto p = c.receive(ms))
        out.push_back(*p);
    return out;
}

} // namespace

TEST(TftpServerLoad, AFloodOfReadsFromOneHostHoldsFewTransfersDrawsOneReplyEachAndANormalReadGoesOn) {
    SharedFolder folder;
    const std::string content = pattern(5000);
    writeFile(folder.path("Messages/m.wav"), content);
    ServerRig rig(folder, {200, 3});
    // The defaults, which are also what the rig uses when it gets no limits of its own.
    const platform::TftpLimits limits;
    std::vector<std::unique_ptr<RawClient>> flood;
    // One address with 200 ports: to the limit per peer they are a single host, though each could
    // hold a transfer of its own.
    for (int i = 0; i < 200; ++i)
        flood.push_back(std::make_unique<RawClient>("127.0.0.2"));
    // Taken after the rig and the flood's sockets exist, so what is added later belongs to the
    // transfers.
    const int before = openDescriptors();

    // 2000 requests that are never acknowledged, as fast as they can be sent.
    int most = 0;
    int mostDescriptors = 0;
    // Ten rounds of 200 clients make the 2000 requests, and each client sends 10 of them. The
    // peaks are sampled once a round.
    for (int round = 0; round < 10; ++round) {
        for (auto& c : flood)
            c->send(rig.server.port(), RawClient::request(1, "Messages/m.wav"));
        most = std::max(most, rig.server.transfers());
        mostDescriptors = std::max(mostDescriptors, openDescriptors());
    }

    // A normal read from another host meanwhile.
    RawClient normal;
    // Like any client it asks again when no answer comes: under the flood the kernel may drop
    // its datagram before the server could read it.
    std::optional<Packet> first;
    for (int attempt = 0; attempt < 5 && !first; ++attempt) {
        normal.send(rig.server.port(), RawClient::request(1, "Messages/m.wav"));
        first = normal.receive(1000);
    }
    std::string got;
    for (quint16 n = 1;; ++n) {
        auto d = n == 1 ? first : normal.receive();
        ASSERT_TRUE(d) << "block " << n;
        ASSERT_EQ(d->op, 3) << d->body;
        if (d->number != n) continue;
        got += d->body;
        most = std::max(most, rig.server.transfers());
        normal.send(d->from, RawClient::ack(n));
        if (d->body.size() < 512) break;
    }
    EXPECT_EQ(got, content);

    // One host's share, plus one for the normal read from the other address.
    EXPECT_LE(most, limits.transfersPerPeer + 1);
    // Allows three descriptors for each transfer that may be open.
    EXPECT_LE(mostDescriptors - before, 3 * (limits.transfersPerPeer + 1));
    EXPECT_TRUE(rig.idle());
    // Each request drew at most one packet: a first block or the busy error, never a block sent
    // again on a time-out.
    int blocks = 0, busy = 0, other = 0;
    for (auto& c : flood) {
        // No wait is needed: after idle() the server has nothing more to send, and the replies are
        // already in the sockets' queues.
        const std::vector<Packet> got = drain(*c, 0);
        // Each client asked 10 times, so an eleventh packet would be a block that was sent again.
        EXPECT_LE(got.size(), 10u);
        for (const Packet& p : got) {
            if (p.op == 3 && p.number == 1)
                ++blocks;
            else if (p.op == 5 && p.number == 0)
                ++busy;
            else
                ++other;
        }
    }
    EXPECT_GT(busy, 0);
    EXPECT_EQ(other, 0);
    // Not an exact count, because the kernel may drop datagrams in either direction.
    EXPECT_LE(blocks + busy, 2000);
    // The flood's reads were never acknowledged, so only the normal one counts.
    EXPECT_EQ(rig.completed, 1);
}

TEST(TftpServerLoad, TransfersBeyondTheCapsInAllAndPerPeerGetTheBusyError) {
    SharedFolder folder;
    writeFile(folder.path("Messages/m.wav"), pattern(2000));
    // Three transfers in all and two per peer. The long timing keeps the unacknowledged transfers
    // open while the rows run.
    ServerRig rig(folder, {5000, 3}, platform::TftpLimits{3, 2, 0});
    struct Row {
        const char* from;
        quint16 op; // of the reply: 3 a first block, 5 the busy error
    };
    // The third row is refused for its peer, although only two of three transfers are open. The
    // fifth comes from a new peer and is refused for the total.
    const Row rows[] = {
        {"127.0.0.2", 3}, {"127.0.0.2", 3}, {"127.0.0.2", 5}, // two per peer
        {"127.0.0.3", 3}, {"127.0.0.4", 5},                   // three in all
    };
    // Keeps the sockets open until the end, so that each request comes from a port of its own.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const Row& r : rows) {
        clients.push_back(std::make_unique<RawClient>(r.from));
        clients.back()->send(rig.server.port(), RawClient::request(1, "Messages/m.wav"));
        auto reply = clients.back()->receive();
        ASSERT_TRUE(reply) << r.from;
        EXPECT_EQ(reply->op, r.op) << r.from;
        if (reply->op == 5) {
            EXPECT_EQ(reply->number, 0);
            // A refused request gets no transfer and therefore no port of its own.
            EXPECT_EQ(reply->from, rig.server.port()) << "refused from the server's port";
        }
    }
    EXPECT_EQ(rig.server.transfers(), 3);
}

TEST(TftpServerLoad, WritesLargerThanTheLimitAreRefusedAndLeaveTheOldFile) {
    SharedFolder folder;
    writeFile(folder.path("Messages/old.wav"), "old");
    const auto before = folder.entries("Messages");
    // The last limit is the largest size of a write in bytes, 1000 here. The three parts below go
    // one byte over it by announcement, past it by data, and exactly up to it.
    ServerRig rig(folder, {200, 3}, platform::TftpLimits{32, 4, 1000});

    // Announced too large: refused at once.
    {
        RawClient client;
        client.send(rig.server.port(),
                    RawClient::request(2, "Messages/old.wav", {"tsize", "1001"}));
        // The error comes instead of ACK 0 or an option reply, before any data is sent.
        auto e = client.receive();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->op, 5);
        EXPECT_EQ(e->number, 3);
    }
    // Growing too large: ended at the block that passes the limit.
    {
        RawClient client;
        client.send(rig.server.port(), RawClient::request(2, "Messages/old.wav"));
        auto ack0 = client.receive();
        ASSERT_TRUE(ack0);
        // 512 bytes are within the limit. The second block would make 1024, so the error answers
        // that one.
        client.send(ack0->from, RawClient::data(1, std::string(512, 'x')));
        auto ack1 = client.receive();
        ASSERT_TRUE(ack1);
        EXPECT_EQ(ack1->op, 4);
        client.send(ack0->from, RawClient::data(2, std::string(512, 'y')));
        auto e = client.receive();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->op, 5);
        EXPECT_EQ(e->number, 3);
    }
    // Waits for the refused writes to end, so that the listing would show a temporary file they
    // left behind.
    EXPECT_TRUE(rig.idle());
    EXPECT_EQ(readFile(folder.path("Messages/old.wav")), "old");
    EXPECT_EQ(folder.entries("Messages"), before);
    // Up to the limit a write is stored.
    {
        RawClient client;
        client.send(rig.server.port(), RawClient::request(2, "Messages/old.wav"));
        auto ack0 = client.receive();
        ASSERT_TRUE(ack0);
        client.send(ack0->from, RawClient::data(1, std::string(512, 'x')));
        ASSERT_TRUE(client.receive());
        // 512 + 488 is exactly 1000. The block is also shorter than 512 bytes and so ends the
        // write.
        client.send(ack0->from, RawClient::data(2, std::string(488, 'y')));
        auto last = client.receive();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->op, 4);
    }
    EXPECT_EQ(readFile(folder.path("Messages/old.wav")), std::string(512, 'x') + std::string(488, 'y'));
}
