// The phone book read into the item tree (CXMLWrap::ReadXML), against `xmllint --noout` on the
// same file, for 1000, 10000 and 100000 entries of 15 items (the entry counts can be given).
// Goal: reading takes at most 1.5 times the command's time. The save and the heap the tree
// holds (and its peak while reading) are shown beside it, and the whole-process ratio: this
// program run as `xml --read FILE` (start, read, exit) against the command.
//
//   xml [--pairs N] [entries ...]
//   xml --read FILE             (reads the file once; exit 0 when it read)

#include "bench/countingheap.h"
#include "bench/paired.h"
#include "foundation/core/xmlwrap.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {


constexpr int kFolders = 10;

void fillPhoneBook(CXMLWrap& xml, int entries) {
    xml.Clear();
    xml.Root()->AddItem("CVersion", "3.1.0.2611");
    for (int f = 0; f < kFolders; ++f) {
        CTreeNode* folder = xml.Root()->AddChild();
        folder->SetName("Folder " + std::to_string(f));
        folder->AddItem("Folder", "1");
        for (int i = 0; i < entries / kFolders; ++i) {
            const std::string n = std::to_string(f * 1000000 + i);
            CTreeNode* entry = folder->AddChild();
            entry->SetName("Person " + n);
            entry->AddItem("Company", "Company " + n + " & Co");
            entry->AddItem("Number", "+1 (555) 010-" + n);
            entry->AddItem("Number2", "+1 (555) 020-" + n);
            entry->AddItem("Fax", "+1 (555) 030-" + n);
            entry->AddItem("EMail", "person." + n + "@example.org");
            entry->AddItem("Address", n + " Long Street");
            entry->AddItem("City", "Springfield");
            entry->AddItem("State", "Northern State");
            entry->AddItem("Zip", "12345-" + n);
            entry->AddItem("Notes", "Order <" + n + ">\r\nCall back");
            entry->AddItem("Flags", "133");
            entry->AddItem("GUID", "5A3F" + n);
            entry->AddItem("SndFile", "Personal Sounds/person " + n + ".wav");
            entry->AddItem("RingPattern", "1");
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--read") {
        CXMLWrap xml;
        return xml.ReadXML(argv[2]) ? 0 : 1;
    }
    // The XML library's own document pages count too.
    pugi::set_memory_management_functions(bench::countedAlloc, bench::countedFree);
    int pairs = 7;
    const std::vector<double> sizes = bench::sizes(argc, argv, {1000, 10000, 100000}, pairs);
    char tmpl[] = "/tmp/bench-xml-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(tmpl);
    const std::string book = (folder / "Contacts.xml").string();
    const std::string saved = (folder / "saved.xml").string();
    double worst = 0;
    int result = 0;
    std::printf("phone book read into the tree against xmllint --noout, median of %d pairs\n",
                pairs);
    for (double size : sizes) {
        const int entries = int(size);
        double saveSeconds = 0, treeMB = 0, peakMB = 0;
        {
            CXMLWrap xml;
            fillPhoneBook(xml, entries);
            saveSeconds = bench::measure([&] { return xml.SaveXML(book); }).wall;
        }
        std::size_t children = 0;
        auto oursRun = [&](bench::Cost& cost) {
            CXMLWrap xml;
            bench::HeapMark mark;
            bool ok = false;
            cost = bench::measure([&] { return xml.ReadXML(book); }, &ok);
            treeMB = mark.nowMB();
            peakMB = mark.peakMB();
            children = xml.Root()->ChildCount();
            if (!ok) std::fprintf(stderr, "the read failed\n");
            return ok; // freeing the tree is not part of the read
        };
        auto lintRun = [&](bench::Cost& cost) {
            const bool ok = bench::runCommand({"xmllint", "--noout", book}, cost);
            if (!ok) std::fprintf(stderr, "xmllint failed (is libxml2-utils installed?)\n");
            return ok;
        };
        bench::Pairs p;
        if (!bench::runPairs(pairs, oursRun, lintRun, p)) return 2;
        const std::string self = bench::selfPath();
        auto oursProcess = [&](bench::Cost& cost) {
            return bench::runCommand({self, "--read", book}, cost);
        };
        bench::Pairs whole;
        if (!bench::runPairs(pairs, oursProcess, lintRun, whole)) return 2;
        if (children != std::size_t(kFolders)) {
            std::fprintf(stderr, "the tree holds %zu folders\n", children);
            result = 2;
        }
        {
            CXMLWrap xml;
            xml.ReadXML(book);
            saveSeconds =
                std::min(saveSeconds, bench::measure([&] { return xml.SaveXML(saved); }).wall);
        }
        const double fileMB = double(std::filesystem::file_size(book)) / 1e6;
        char what[64];
        std::snprintf(what, sizeof what, "%d entries (%.1f MB)", entries, fileMB);
        bench::printPairs(what, p, 1.5);
        std::printf("%-44s whole process: ours %.3f s, xmllint %.3f s, ratio %.2f\n", "",
                    whole.oursWall(), whole.theirsWall(), whole.ratio());
        std::printf("%-44s save %.3f s, tree %.1f MB, peak while reading %.1f MB\n", "",
                    saveSeconds, treeMB, peakMB);
        worst = std::max(worst, p.ratio());
    }
    std::filesystem::remove_all(folder);
    const int verdict = bench::finish(worst, 1.5);
    return result ? result : verdict;
}
