// A 10 MB file read over loopback with tftp-hpa's client (binary, 512-byte blocks): from our
// TFTP server and from tftpd-hpa serving the same folder, alternately. Prints the bytes per
// second of both and, last, their ratio (ours / tftpd-hpa; goal ≥ 0.8). Without in.tftpd
// (scripts/deps --test installs tftpd-hpa) it fails: there is nothing to compare with.
//
//   tftp [--pairs N] [megabytes]

#include "paired.h"
#include "platform/confinedfile.h"
#include "platform/tftpserver.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

quint16 freePort() {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

std::string findProgram(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates)
        if (::access(c.c_str(), X_OK) == 0) return c;
    return {};
}

// One read of the file through the stock client; false when it failed or came back short.
bool fetch(quint16 port, const std::string& target, std::uintmax_t size, bench::Cost& cost) {
    fs::remove(target);
    const bool ran = bench::runCommand({"tftp", "-m", "binary", "127.0.0.1", std::to_string(port),
                                        "-c", "get", "Messages/bench.wav", target},
                                       cost);
    std::error_code ec;
    return ran && fs::file_size(target, ec) == size;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int pairs = 5;
    const double megabytes = bench::sizes(argc, argv, {10}, pairs).front();
    const auto size = static_cast<std::uintmax_t>(megabytes * 1024 * 1024);

    QTemporaryDir dir;
    const std::string base = dir.path().toStdString() + "/";
    fs::create_directories(base + "Messages");
    {
        std::ofstream out(base + "Messages/bench.wav", std::ios::binary);
        std::mt19937 random(7);
        std::vector<char> block(65536);
        for (std::uintmax_t done = 0; done < size; done += block.size()) {
            for (char& c : block)
                c = static_cast<char>(random());
            out.write(block.data(), static_cast<std::streamsize>(
                                        std::min<std::uintmax_t>(block.size(), size - done)));
        }
    }
    // tftpd-hpa as root serves as "nobody": the folder and the file readable to all.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(base + "Messages", fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
    fs::permissions(base + "Messages/bench.wav", fs::perms::owner_read | fs::perms::owner_write |
                                                     fs::perms::group_read |
                                                     fs::perms::others_read);
    QTemporaryDir outDir;
    const std::string target = outDir.path().toStdString() + "/out.wav";

    platform::TftpServer server;
    platform::TftpEvents events;
    events.readFile = [base](std::string& name, const std::string&, bool& grant,
                             platform::UniqueFd& file) {
        file = platform::openConfinedRead(
            base, platform::parseConfinedName(name, {"Messages", "Greetings"}), nullptr);
        grant = bool(file);
    };
    server.setEvents(std::move(events));
    std::string why;
    if (!server.start(QHostAddress::LocalHost, freePort(), &why)) {
        std::fprintf(stderr, "our server does not start: %s\n", why.c_str());
        return 2;
    }
    auto ours = [&](bench::Cost& c) { return fetch(server.port(), target, size, c); };

    const std::string tftpd = findProgram({"/usr/sbin/in.tftpd", "/usr/bin/in.tftpd"});
    const double bytes = static_cast<double>(size);
    auto row = [bytes](const char* who, double wall) {
        std::printf("%-12s %10.0f bytes/s  (%.3f s for %.0f bytes)\n", who,
                    wall > 0 ? bytes / wall : 0.0, wall, bytes);
    };
    if (tftpd.empty()) {
        // Without the peer there is no figure to hold against the goal.
        std::fprintf(stderr, "in.tftpd is not installed (scripts/deps --test installs "
                             "tftpd-hpa)\n");
        return 2;
    }

    const quint16 peerPort = freePort();
    const std::string address = "127.0.0.1:" + std::to_string(peerPort);
    std::vector<char*> args;
    std::vector<std::string> argText{tftpd,   "--foreground", "--listen", "--address",
                                     address, "--secure",     base};
    for (std::string& a : argText)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, tftpd.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "in.tftpd does not start\n");
        return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto theirs = [&](bench::Cost& c) { return fetch(peerPort, target, size, c); };

    bench::Pairs result;
    const bool ok = bench::runPairs(pairs, ours, theirs, result);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (!ok) {
        std::fprintf(stderr, "a read failed\n");
        return 2;
    }
    row("ours", result.oursWall());
    row("tftpd-hpa", result.theirsWall());
    // Throughput ours / theirs is the inverse of the wall-time ratio.
    const double wallRatio = result.ratio();
    const double ratio = wallRatio > 0 ? 1.0 / wallRatio : 0;
    const double goal = bench::atLeast(0.8);
    std::printf("ratio %.2f (goal ≥ %.2g)\n", ratio, goal);
    return ratio >= goal ? 0 : 1;
}
