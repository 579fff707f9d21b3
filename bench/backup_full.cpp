// A forced full backup as the backup manager runs it, from the request until the end of the
// set (its "LastBackup" stamp), against `zip -r -q -6` of the same folder at the same deflate
// level. The data: a few hundred 8000 Hz mono waves, 1 GB by default (the size in megabytes can
// be given), made once in the build tree. Goal: at most 1.2 times zip's time. The archive of the
// last run must hold every wave and pass `unzip -t`. The peak RSS of the backup is printed
// beside it.
//
//   backup_full [--pairs N] [megabytes]

#include "bench/paired.h"
#include "foundation/core/registry.h"
#include "platform/clock.h"
#include "platform/zip.h"
#include "setup/backupmanager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 300;

void put16(std::string& s, std::uint16_t v) {
    s += char(v & 0xff);
    s += char(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, std::uint16_t(v & 0xffff));
    put16(s, std::uint16_t(v >> 16));
}

// A line recording: wandering tones, noise and pauses, 8000 Hz 16-bit mono.
void writeWave(const std::string& path, std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 400);
    const std::size_t samples = bytes / 2;
    std::string data;
    data.reserve(samples * 2);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = double(i) / 8000;
        const double envelope = std::fmod(t, 3.0) < 2.2 ? 1.0 : 0.05;
        const double v =
            envelope * (5000 * std::sin(2 * M_PI * (180 + 40 * std::sin(t + seed)) * t) +
                        2000 * std::sin(2 * M_PI * 720 * t)) +
            noise(random);
        put16(data, std::uint16_t(std::int16_t(std::clamp(v, -32767.0, 32767.0))));
    }
    std::string file = "RIFF";
    put32(file, std::uint32_t(36 + data.size()));
    file += "WAVEfmt ";
    put32(file, 16);
    put16(file, 1);
    put16(file, 1);
    put32(file, 8000);
    put32(file, 16000);
    put16(file, 2);
    put16(file, 16);
    file += "data";
    put32(file, std::uint32_t(data.size()));
    std::ofstream(path, std::ios::binary) << file << data;
}

std::uintmax_t folderBytes(const std::string& folder) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        total += it->file_size(ec);
    return total;
}

// The data folder in the build tree, made once per size.
std::string dataFolder(double megabytes) {
    const std::string home =
        (fs::current_path() / ("backup_full_data_" + std::to_string(int(megabytes)))).string();
    const std::string messages = home + "/Messages";
    const auto want = std::uintmax_t(megabytes * 1024 * 1024);
    if (folderBytes(messages) < want * 99 / 100) {
        std::printf("making %d waves of %.0f MB in %s\n", kFiles, megabytes, messages.c_str());
        fs::remove_all(home);
        fs::create_directories(messages);
        for (int i = 0; i < kFiles; ++i)
            writeWave(messages + "/msg" + std::to_string(1000 + i) + ".wav", want / kFiles,
                      unsigned(i));
    }
    return home;
}

// Whether the archive holds an entry for every file of the folder (by file name under
// "Messages/") and every entry passes unzip's test (its CRC over the inflated data).
bool archiveHoldsFolder(const std::string& archive, const std::string& messages) {
    platform::ZipArchive zip;
    if (!zip.openForReading(archive)) {
        std::printf("archive %s does not open: %s\n", archive.c_str(), zip.lastMessage().c_str());
        return false;
    }
    const std::vector<std::string> names = zip.entryNames();
    const std::set<std::string> entries(names.begin(), names.end());
    int missing = 0, files = 0;
    std::error_code ec;
    for (fs::directory_iterator it(messages, ec), end; !ec && it != end; it.increment(ec)) {
        ++files;
        const std::string name = "Messages/" + it->path().filename().string();
        if (!entries.count(name) && missing++ < 3) std::printf("missing entry %s\n", name.c_str());
    }
    bench::Cost test;
    const bool tested = bench::runCommand({"unzip", "-tqq", archive}, test);
    std::printf("archive: %zu entries, %d of %d waves missing, unzip -t %s\n", names.size(),
                missing, files, tested ? "passed" : "FAILED");
    return files > 0 && missing == 0 && tested;
}

long maxRssKb(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    int pairs = 3;
    const double megabytes = bench::sizes(argc, argv, {1024}, pairs).front();
    QCoreApplication app(argc, argv);
    const std::string home = dataFolder(megabytes);
    QTemporaryDir registry;
    QTemporaryDir work;
    ::setenv("DOVRIN_HOME", home.c_str(), 1);
    ::setenv("DOVRIN_REGISTRY_DIR", registry.path().toLocal8Bit().constData(), 1);
    platform::ManualClock clock;
    platform::setClock(&clock);

    CRegistry reg;
    reg.SetSubKey("Backup\\Default");
    reg.WriteString("AutoBackupFolder", work.path().toStdString() + "/Backups");

    auto ours = [&](bench::Cost& cost) {
        fs::remove_all(work.path().toStdString() + "/Backups");
        reg.WriteString("LastBackup", "0");
        bool done = false;
        cost = bench::measure(
            [&] {
                CBackupManager manager("");
                manager.FullBackup(true);
                for (int step = 0; step < 100000 && reg.ReadString("LastBackup") == "0"; ++step)
                    clock.advance(1000);
                done = reg.ReadString("LastBackup") != "0";
                return done;
            },
            nullptr);
        return done;
    };
    const std::string peerZip = work.path().toStdString() + "/peer.zip";
    auto theirs = [&](bench::Cost& cost) {
        fs::remove(peerZip);
        return bench::runCommand({"zip", "-r", "-q", "-6", peerZip, home + "/Messages"}, cost);
    };

    const long rssBefore = maxRssKb(RUSAGE_SELF);
    bench::Pairs result;
    if (!bench::runPairs(pairs, ours, theirs, result)) {
        std::fprintf(stderr, "a side failed\n");
        platform::setClock(nullptr);
        return 2;
    }
    const std::string archive = CBackupManager("").ArchiveName();
    platform::setClock(nullptr);
    const bool archiveOk = archiveHoldsFolder(archive, home + "/Messages");
    std::printf("%.0f MB in %d waves, %d pairs\n", megabytes, kFiles, pairs);
    bench::printPairs("forced full backup vs zip -r -q -6", result, 1.2);
    // The peak of this process (the data made before the runs included); the peak of a
    // spawned child counts the parent's pages it started with, so zip's is not shown.
    std::printf("peak RSS of the backup: %ld kB (%ld kB before the runs)\n", maxRssKb(RUSAGE_SELF),
                rssBefore);
    std::printf("ours %.3f s, zip %.3f s\n", result.oursWall(), result.theirsWall());
    const int verdict = bench::finish(result.ratio(), 1.2);
    return archiveOk ? verdict : 2;
}
