// The phone book store's whole path: CContacts::Load of a Contacts.xml of 10 folders of 1000
// full entries (1% with wildcard numbers) against `xmllint --noout` on the same file (best of
// the runs each), the same file loaded again into the full store (a reload: the store is
// cleared first), CContacts::Save, and CContacts::FindCaller by number (a hit, and a miss that
// goes through the wildcard stage) and by name; the heap the loaded store holds.
// Goals: load at most 1.5 times xmllint; a reload at most 1.5 times the load; a lookup well
// under 1 ms.
//
//   contacts [--pairs N] [entries]

#include "contacts/contacts.h"
#include "bench/countingheap.h"
#include "bench/paired.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kFolders = 10;

std::string number(int n) {
    const std::string digits = std::to_string(1000000 + n).substr(1);
    return "(555) 4" + digits.substr(0, 2) + "-" + digits.substr(2);
}

bool writeBook(const std::string& path, int entries) {
    CXMLWrap xml;
    xml.Root()->AddItem("CVersion", CVersion().Text());
    for (int f = 0; f < kFolders; ++f) {
        CTreeNode* folder = xml.Root()->AddChild();
        folder->SetName("Folder " + std::to_string(f));
        for (int i = 0; i < entries / kFolders; ++i) {
            const int n = f * (entries / kFolders) + i;
            CContact entry;
            entry.CName = "Person " + std::to_string(n);
            entry.RealName = "PERSON " + std::to_string(n);
            entry.Key = n % 3 == 0 ? 1 : 0;
            entry.Number = number(n);
            if (n % 100 == 50)
                entry.Number = entry.Number.substr(0, entry.Number.size() - 2) + "??";
            entry.Company = "Company " + std::to_string(n) + " & Co";
            entry.GUID = "5A3F" + std::to_string(n);
            entry.Greeting = "Greetings/person " + std::to_string(n) + ".wav";
            entry.Action = 4;
            entry.Ring = 2;
            entry.Sound.POS = "Personal Sounds/person " + std::to_string(n) + ".wav";
            entry.WriteItems(folder->AddChild());
        }
    }
    return xml.SaveXML(path);
}

// Microseconds per call, over enough calls to last a while.
template <class F> double perCallMicros(F&& call) {
    constexpr int kCalls = 20000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i)
        call(i);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    return took.count() / kCalls;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    const int entries = int(bench::sizes(argc, argv, {10000}, runs).front());
    char tmpl[] = "/tmp/bench-contacts-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(tmpl);
    const std::string book = (folder / "Contacts.xml").string();
    const std::string saved = (folder / "saved.xml").string();
    if (!writeBook(book, entries)) {
        std::fprintf(stderr, "cannot write %s\n", book.c_str());
        return 2;
    }

    double bestLoad = 1e9, bestReload = 1e9, bestLint = 1e9, bestSave = 1e9, heapMB = 0;
    CContacts store;
    for (int i = 0; i < runs; ++i) {
        store.Clear();
        const std::int64_t cleared = bench::heapNow.load();
        bestLoad = std::min(bestLoad, bench::measure([&] { return store.Load(book) == 1; }).wall);
        heapMB = double(bench::heapNow.load() - cleared) / 1e6;
        bestReload =
            std::min(bestReload, bench::measure([&] { return store.Load(book) == 1; }).wall);
        bench::Cost lint;
        if (!bench::runCommand({"xmllint", "--noout", book}, lint)) {
            std::fprintf(stderr, "xmllint failed (is libxml2-utils installed?)\n");
            return 2;
        }
        bestLint = std::min(bestLint, lint.wall);
        bestSave = std::min(bestSave, bench::measure([&] { return store.Save(saved) == 1; }).wall);
    }

    // A hit by number, a miss that goes through every wildcard key, a hit by name.
    int found = 0;
    const double hit = perCallMicros([&](int i) {
        found += store.FindCaller("", number((i * 7) % (entries - 1) / 3 * 3 + 1)) != nullptr;
    });
    const bool hitsOk = found == 20000;
    found = 0;
    const double miss = perCallMicros([&](int i) {
        found += store.FindCaller("Nobody At All", "999" + std::to_string(1000000 + i)) != nullptr;
    });
    const bool missesOk = found == 0;
    found = 0;
    const double byName = perCallMicros([&](int i) {
        found +=
            store.FindCaller("PERSON " + std::to_string(i * 3 % entries / 3 * 3), "") != nullptr;
    });
    const bool namesOk = found == 20000;
    std::filesystem::remove_all(folder);
    std::printf("phone book of %d entries, best of %d runs\n", entries, runs);
    std::printf("%-28s %8.3f s\n", "load (CContacts::Load)", bestLoad);
    std::printf("%-28s %8.3f s\n", "reload of the full store", bestReload);
    std::printf("%-28s %8.3f s\n", "xmllint --noout", bestLint);
    std::printf("%-28s %8.3f s\n", "save (CContacts::Save)", bestSave);
    std::printf("%-28s %8.1f MB\n", "heap of the loaded store", heapMB);
    std::printf("%-28s %8.2f us%s\n", "FindCaller, number hit", hit,
                hitsOk ? "" : "  (MISSED HITS)");
    std::printf("%-28s %8.2f us%s\n", "FindCaller, wildcard miss", miss,
                missesOk ? "" : "  (UNEXPECTED HITS)");
    std::printf("%-28s %8.2f us%s\n", "FindCaller, name hit", byName,
                namesOk ? "" : "  (MISSED HITS)");
    const bool lookupsOk =
        std::max({hit, miss, byName}) < bench::atMost(1000) && hitsOk && missesOk && namesOk;
    std::printf("lookups %s (goal < %.3g ms)\n", lookupsOk ? "met" : "MISSED",
                bench::atMost(1.0));
    const double reloadRatio = bestReload / bestLoad;
    const bool reloadOk = reloadRatio <= bench::atMost(1.5);
    std::printf("reload / load %.2f (goal ≤ %.2g) %s\n", reloadRatio, bench::atMost(1.5),
                reloadOk ? "met" : "MISSED");
    const int verdict = bench::finish(bestLoad / bestLint, 1.5);
    return lookupsOk && reloadOk ? verdict : std::max(verdict, 1);
}
