// Searching a Maildir of 10,000 messages (2 to 20 KB each, encoded subjects and senders, base64
// attachments) through the mail session, each search kind in a fresh session and again in the
// same one, beside `grep -rl` of the same text over the same folder (the page cache warm for
// both). Targets: header kinds within 2x grep first and under 0.2x again; body within 5x;
// under 40 MB held for the envelopes. An argument names a folder to keep the generated mail in
// (made when missing, else used as it is); "--pairs N" is taken as by the other benchmarks and
// changes nothing (each search runs once fresh and once again).
//
//   mail_search [--pairs N] [FOLDER]

#include "MAPI/mapiex.h"
#include "bench/paired.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr int kMessages = 10000;

// Some words and names hold UTF-8 letters beyond ASCII, so searches have to decode the headers and
// compare more than plain ASCII.
const char* const kWords[] = {"meeting", "budget", "report", "invoice", "holiday", "project",
                              "review",  "update", "offer",  "summer",  "winter",  "contract",
                              "Grüße",   "Straße", "café",   "déjà",    "naïve",   "Zürich"};
const char* const kNames[] = {"Anna Berg", "Jörg Müller", "Chloé Durand", "Bob Stone",
                              "Dora Lind", "Émile Zola",  "Carl Nyberg",  "Eve Adams"};

// Turns each three bytes into four characters and fills a short last group with '='. For example,
// "Hi" gives n = 0x486900, the indexes 18, 6 and 36, and so "SGk=". With wrap set, a line break
// follows each 76 characters, which is 57 input bytes.
std::string base64(const std::string& in, bool wrap) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int line = 0;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const unsigned n = (unsigned char)in[i] << 16 |
                           (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0) |
                           (i + 2 < in.size() ? (unsigned char)in[i + 2] : 0);
        out += t[(n >> 18) & 63];
        out += t[(n >> 12) & 63];
        out += i + 1 < in.size() ? t[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? t[n & 63] : '=';
        if (wrap && (line += 4) >= 76) {
            out += '\n';
            line = 0;
        }
    }
    return out;
}

// An RFC 2047 encoded word. Wrapping is off because a bare line break inside it would end the
// header line.
std::string encodedWord(const std::string& text) { return "=?UTF-8?B?" + base64(text, false) + "?="; }

// Keeps ASCII letters alone, in lower case, so that the address needs no encoding: "Jörg Müller"
// becomes "jrgmller", losing the space and both bytes of each umlaut.
std::string localPart(const std::string& name) {
    std::string out;
    for (char c : name)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += char(std::tolower(c));
    return out;
}

// Fills a Maildir with kMessages multipart messages, each with a text body and a base64
// attachment, and spreads their read state and file times for the unread and date searches.
void generate(const std::string& root) {
    // The empty entry makes the root itself and has to come first, as the other three lie inside
    // it.
    for (const char* d : {"", "/cur", "/new", "/tmp"}) ::mkdir((root + d).c_str(), 0700);
    // The fixed seed repeats the same random choices from run to run. Adding or moving a draw
    // changes the messages after it.
    std::mt19937 random(59);
    auto pick = [&](auto& table) { return std::string(table[random() % std::size(table)]); };
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < kMessages; ++i) {
        const std::string from = pick(kNames), to = pick(kNames);
        std::string subject = pick(kWords) + " " + pick(kWords) + " " + std::to_string(i);
        // The word list has no "needle", so this is the one generated subject that holds it.
        if (i == 4242) subject += " needle";
        std::string body;
        // From 2000 to 19999 bytes. The body takes at least 60% and the raw attachment 30%, which
        // base64 grows to about 40%: for 10000, that is 6000 bytes of text and 3000 raw bytes
        // becoming 4000 characters plus line breaks.
        const std::size_t size = 2000 + random() % 18000;
        while (body.size() < size * 6 / 10) body += pick(kWords) + (random() % 12 ? " " : ".\n");
        // Puts the body search's phrase into ten messages: 7, 1007 and so on to 9007.
        if (i % 1000 == 7) body += "\nThe needle is in this one.\n";
        std::string attachment(size * 3 / 10, '\0');
        for (auto& c : attachment) c = char(random());
        const std::string message =
            "From: " + encodedWord(from) + " <" + localPart(from) + "@example.org>\n"
            "To: " + encodedWord(to) + " <" + localPart(to) + "@example.com>\n"
            "Subject: " + encodedWord(subject) + "\n"
            "Message-ID: <" + std::to_string(i) + "@bench>\n"
            "MIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n"
            "--b" + std::to_string(i) + "\nContent-Type: text/plain; charset=utf-8\n"
            "Content-Transfer-Encoding: 8bit\n\n" + body + "\n"
            "--b" + std::to_string(i) + "\nContent-Type: application/octet-stream\n"
            "Content-Disposition: attachment; filename=\"data.bin\"\n"
            "Content-Transfer-Encoding: base64\n\n" + base64(attachment, true) + "\n"
            "--b" + std::to_string(i) + "--\n";
        // About three in four messages are read. In Maildir those lie in cur with the S flag after
        // ":2,", while unread ones lie in new without a suffix; message 7, if read, is
        // "1700007.M7.bench:2,S".
        const bool seen = random() % 4 != 0;
        const std::string path = root + (seen ? "/cur/" : "/new/") + "170000" +
                                 std::to_string(i) + ".M" + std::to_string(i) + ".bench" +
                                 (seen ? ":2,S" : "");
        // The stream is closed at the end of this statement, before utime below; a later flush
        // would set the file time back to the present.
        std::ofstream(path, std::ios::binary) << message;
        // Somewhere in the last 60 days. The messages carry no Date header, so the file time
        // supplies the spread of dates.
        const std::time_t when = now - std::time_t(random() % (60 * 86400));
        struct utimbuf times {
            when, when
        };
        ::utime(path.c_str(), &times);
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall time of one recursive grep, including starting the process. The matching names are
// discarded, as the time alone is wanted, and "--" keeps a text that begins with a dash from being
// read as an option.
double grepSeconds(const std::string& text, const std::string& root) {
    QProcess grep;
    grep.setStandardOutputFile(QProcess::nullDevice());
    const auto start = std::chrono::steady_clock::now();
    grep.start("grep", {"-rl", "--", QString::fromStdString(text), QString::fromStdString(root)});
    // -1 waits without a limit; the default would give up after 30 seconds on a slow disk.
    grep.waitForFinished(-1);
    return secondsSince(start);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ::setenv("DOVRIN_REGISTRY_DIR", dir.path().toUtf8().constData(), 1);
    ::setenv("HOME", dir.path().toUtf8().constData(), 1);
    std::string root = dir.path().toStdString() + "/Maildir";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The count is skipped together with its option, so it is not mistaken for the folder. A
        // trailing "--pairs" without a value falls through to the unknown-argument branch.
        if (a == "--pairs" && i + 1 < argc) {
            ++i;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "unknown argument %s\nusage: mail_search [--pairs N] [FOLDER]\n",
                         a.c_str());
            return 2;
        } else {
            root = a;
        }
    }
    struct stat st {};
    // The presence of cur decides whether mail is generated. A folder that has it is used with
    // whatever it holds, so the counts found can then differ from those of the generated set.
    if (::stat((root + "/cur").c_str(), &st) != 0) {
        std::printf("generating %d messages ...\n", kMessages);
        generate(root);
    }
    namespace reg = platform::registry;
    // The account is written to the registry before a session is created, so that the sessions
    // below can open this Maildir as their store.
    const std::string key = std::string(kMailAccountsKey) + "\\Bench";
    reg::writeValue(reg::Root::User, key, "Store", {reg::Kind::String, "maildir:" + root});
    reg::writeValue(reg::Root::User, key, "Contacts",
                    {reg::Kind::String, dir.path().toStdString() + "/none"});
    // Two untimed passes bring the files into the page cache, so the first search measured does
    // not pay for the disk.
    grepSeconds("warm", root);
    grepSeconds("warm", root);

    struct Kind {
        int type;
        const char* name;
        std::string text;
        std::string grepText;
        double target;
    };
    const Kind kinds[] = {
        {2, "from", "müller", "müller", 2.0},
        {4, "to", "Chloé", "Chloé", 2.0},
        {8, "subject", "needle", "needle", 2.0},
        // No text of their own: beside grep of the subject's text.
        {1, "unread", "", "needle", 2.0},
        {32, "days ago", "7", "needle", 2.0},
        {16, "body", "needle is in", "needle is in", 5.0},
    };
    std::printf("%-9s %-14s %6s %8s %8s %8s %11s %11s\n", "kind", "grep -rl of", "found",
                "first s", "again s", "grep s", "first/grep", "again/grep");
    bool allMet = true;
    double envelopeMB = 0;
    for (const Kind& k : kinds) {
        // Measured afresh for each kind, close in time to the searches it is compared with.
        const double grep = grepSeconds(k.grepText, root);
        const std::size_t before = mallinfo2().uordblks;
        auto start = std::chrono::steady_clock::now();
        // Creating the session is inside the timed part, so the first figure covers everything
        // from nothing to a result.
        auto session = std::make_unique<CMAPIEX>();
        std::unique_ptr<CMAPIMessages> found(session->FindMessages(k.type, k.text, "Inbox"));
        const double first = secondsSince(start);
        // Taken for the first kind in the table, while both the session and its result are alive,
        // so the figure includes the result list as well.
        if (k.type == 2) envelopeMB = double(mallinfo2().uordblks - before) / 1e6;
        // The old result is released before the clock restarts, which keeps its clean-up out of
        // the second time.
        found.reset();
        start = std::chrono::steady_clock::now();
        found.reset(session->FindMessages(k.type, k.text, "Inbox"));
        const double again = secondsSince(start);
        // No result object gives -1, which fails the kind below; an empty result counts as 0 and
        // does not.
        const int count = found ? found->Count() : -1;
        const double r1 = first / grep, r2 = again / grep;
        const double target = bench::atMost(k.target);
        // The body search has to stay within its target both times, while the other kinds have to
        // be much faster on the repeat. With grep at 0.5 s and the limits as written, a header
        // kind may take 1.0 s at first and must then stay under 0.1 s.
        const bool met = count >= 0 && (k.type == 16 ? r1 <= target && r2 <= target
                                                     : r1 <= target && r2 < bench::atMost(0.2));
        allMet = allMet && met;
        std::printf("%-9s %-14s %6d %8.3f %8.3f %8.3f %11.2f %11.2f  %s\n", k.name,
                    ("\"" + k.grepText + "\"").c_str(), count, first, again, grep, r1, r2,
                    met ? "ok" : "MISSED");
    }
    const bool heldOk = envelopeMB < bench::atMost(40);
    std::printf("held for the envelopes of %d messages: %.1f MB (target < %.3g MB) %s\n",
                kMessages, envelopeMB, bench::atMost(40), heldOk ? "ok" : "MISSED");
    std::printf("targets: header kinds first <= %.3gx grep and again < %.3gx, body <= %.3gx: %s\n",
                bench::atMost(2.0), bench::atMost(0.2), bench::atMost(5.0),
                allMet ? "met" : "MISSED");
    // A missed time target and too much memory held both give 1; status 2 is kept for a bad
    // argument.
    return allMet && heldOk ? 0 : 1;
}
