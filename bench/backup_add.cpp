// One message added to the day's backup archive, as the backup does after every call: our
// archive (ZipArchive::addFile and close, appending in place) against `zip -g -q -6` on a copy of
// the same archive, at the start of a day (an archive of 1 MB) and at the end of a busy one (of
// 200 MB by default; the size in megabytes can be given). Goals: ours at most 2 times zip -g's
// time at each size, and the add at the end of the day at most 2 times the add at its start.
//
//   backup_add [--pairs N] [megabytes]

#include "bench/paired.h"
#include "platform/zip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// Line audio: tones and noise, so that deflate works about as hard as on a message.
void writeWave(const std::string& path, std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 400);
    std::string data(44, '\0');
    data.reserve(bytes);
    for (std::size_t i = 0; data.size() + 2 <= bytes; ++i) {
        const double t = double(i) / 8000;
        const double v = 5000 * std::sin(2 * M_PI * (180 + 40 * std::sin(t + seed)) * t) +
                         noise(random);
        const auto s = std::uint16_t(std::int16_t(std::clamp(v, -32767.0, 32767.0)));
        data += char(s & 0xff);
        data += char(s >> 8);
    }
    std::ofstream(path, std::ios::binary) << data;
}

// An archive of about `megabytes` of messages, made through our archive in batches.
bool makeArchive(const std::string& archive, const std::string& folder, double megabytes) {
    constexpr std::size_t kMessage = 1 << 20;
    const int count = std::max(1, int(megabytes));
    platform::ZipArchive zip;
    for (int i = 0; i < count; i += 50) {
        if (!zip.openForAdding(archive)) return false;
        for (int j = i; j < std::min(count, i + 50); ++j) {
            const std::string file = folder + "/msg" + std::to_string(j) + ".wav";
            writeWave(file, kMessage, unsigned(j));
            if (zip.addFile("Messages/msg" + std::to_string(j) + ".wav", file, false) !=
                platform::kZipAdded)
                return false;
        }
        if (!zip.close()) return false;
        for (int j = i; j < std::min(count, i + 50); ++j)
            fs::remove(folder + "/msg" + std::to_string(j) + ".wav");
    }
    return true;
}

// A copy of the archive that is on the disk already, as the day's archive is between calls.
bool settledCopy(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    const int fd = ::open(to.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fdatasync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

int main(int argc, char** argv) {
    int pairs = 7;
    const double megabytes = bench::sizes(argc, argv, {200}, pairs).front();
    char tmpl[] = "/tmp/bench-backup-add-XXXXXX";
    const std::string folder = ::mkdtemp(tmpl);
    const std::string message = folder + "/Messages/new.wav";
    fs::create_directories(folder + "/Messages");
    writeWave(message, 160000, 99); // a 10 s message

    double oursAt[2] = {0, 0};
    int verdict = 0;
    const double sizes[2] = {1, megabytes};
    for (int k = 0; k < 2; ++k) {
        const std::string ours = folder + "/ours.zip", base = folder + "/base.zip",
                          peer = folder + "/peer.zip";
        fs::remove(base);
        if (!makeArchive(base, folder, sizes[k])) {
            std::fprintf(stderr, "cannot make the archive\n");
            return 2;
        }
        int n = 0;
        auto oursRun = [&](bench::Cost& cost) {
            if (!settledCopy(base, ours)) return false;
            const std::string entry = "Messages/new" + std::to_string(n++) + ".wav";
            bool ok = false;
            cost = bench::measure(
                [&] {
                    platform::ZipArchive zip;
                    return zip.openForAdding(ours) &&
                           zip.addFile(entry, message, false) == platform::kZipAdded &&
                           zip.close();
                },
                &ok);
            return ok;
        };
        auto zipRun = [&](bench::Cost& cost) {
            if (!settledCopy(base, peer)) return false;
            return bench::runCommand({"zip", "-g", "-q", "-6", "-j", peer, message}, cost);
        };
        bench::Pairs p;
        if (!bench::runPairs(pairs, oursRun, zipRun, p)) {
            std::fprintf(stderr, "a side failed\n");
            return 2;
        }
        bench::Cost test;
        if (!bench::runCommand({"unzip", "-tqq", ours}, test)) {
            std::fprintf(stderr, "our archive fails unzip -t\n");
            return 2;
        }
        char what[80];
        std::snprintf(what, sizeof what, "a message into an archive of %.0f MB",
                      double(fs::file_size(base)) / 1e6);
        bench::printPairs(what, p, 2.0);
        oursAt[k] = p.oursWall();
        if (p.ratio() > bench::atMost(2.0)) verdict = 1;
    }
    fs::remove_all(folder);
    const double growth = oursAt[0] > 0 ? oursAt[1] / oursAt[0] : 0;
    std::printf("end of the day against its start: %.2f (goal ≤ %.2g)\n", growth,
                bench::atMost(2.0));
    if (growth > bench::atMost(2.0)) verdict = 1;
    return verdict;
}
