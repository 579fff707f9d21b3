// The incoming call history of the main window: loading a full history file (2001 records)
// and filling and refreshing the list over it with a phone book of 1000 entries, the work the
// window does at start-up and after every call. Goal: load + fill + refresh < 200 ms.
//
//   incoming_history [--pairs N]

#include "app/incominglist.h"
#include "bench/paired.h"
#include "app/mainform.h"
#include "app/profile.h"
#include "contacts/contacts.h"
#include "foundation/core/filename.h"
#include "foundation/core/regsetup.h"
#include "platform/clock.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A phone book of 1000 entries identified by number, as the window's store holds them.
std::unique_ptr<CContacts> phoneBook(const std::string& folder, int entries) {
    // With 1000 entries the numbers run from 555-1000 to 555-1999, which is what the history
    // records in once() are matched against. The folder is a fresh temporary one, so the store
    // starts from a file that does not exist yet.
    auto store = std::make_unique<CContacts>();
    store->Load(folder + "/bench-contacts.xml");
    for (int i = 0; i < entries; ++i) {
        CContact entry;
        entry.CName = "Entry " + std::to_string(i);
        entry.RealName = entry.CName;
        entry.Number = "555-" + std::to_string(1000 + i);
        entry.Key = 0;
        store->AddContact(nullptr, &entry);
    }
    return store;
}

using Ms = std::chrono::duration<double, std::milli>;

// One run's times in milliseconds, and the number of rows the list showed at the end.
struct Figures {
    double load = 0, fill = 0;
    int rows = 0;
};

// Builds a whole environment for one run and times the list work in it. The temporary folders are
// declared first so that they are removed last, after the form, the phone book and the clock are
// gone.
Figures once() {
    QTemporaryDir home, registry;
    ::setenv("DOVRIN_HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("DOVRIN_REGISTRY_DIR", registry.path().toLocal8Bit().constData(), 1);
    platform::ManualClock clock;
    platform::setClock(&clock);
    // Resets the program-wide state, so that a later run in the same process does not inherit the
    // previous one's.
    Program() = ProgramState();
    {
        // The profile is saved before the form exists, so that it is in place at start-up.
        CRegSetup s;
        s.CreateProfile("Default");
        s.LoadProfile("Default");
        s.WriteString("UseSpeech", "0");
        s.SaveProfile();
    }
    std::string data;
    for (int i = 0; i < 2001; ++i) {
        // Zeroes the fields not set below, since the raw bytes of the record go into the file.
        RXCALL r{};
        r.Time = 1'700'000'000 + i;
        r.Kind = kRxVoice;
        r.Heard = i % 3 == 0 ? 0 : 1;
        // Numbers run from 555-1000 to 555-2999 and then wrap, so record 2000 has 555-1000 again.
        // Records 0 to 999 and 2000 have a phone-book number, 1001 in all; the other 1000 do not.
        RXCALL::SetField(r.Number, "555-" + std::to_string(1000 + i % 2000));
        RXCALL::SetField(r.RawName, "Caller " + std::to_string(i));
        RXCALL::SetField(r.Name, "Caller " + std::to_string(i));
        data.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    CFileName names;
    names.SetProfile("Default");
    // The temporary stream closes at the end of this statement, so the history is fully written
    // before the form loads it.
    std::ofstream(names.RXCallHistory, std::ios::binary) << data;

    // Created outside the form's block because the form is given a bare pointer; the book has to
    // outlive it.
    std::unique_ptr<CContacts> book = phoneBook(home.path().toStdString(), 1000);
    Figures f;
    {
        TMainForm form;
        form.Incoming().SetPhoneBook(book.get());
        clock.advance(TMainForm::kStartupMs + 6000); // start-up and the mailbox tree
        auto t0 = std::chrono::steady_clock::now();
        form.Incoming().LoadCallHistory(form.Incoming().CallHistoryFile(), false);
        auto t1 = std::chrono::steady_clock::now();
        form.Incoming().FillIncomingList("");
        form.Incoming().UpdateIncomingList();
        auto t2 = std::chrono::steady_clock::now();
        f.load = Ms(t1 - t0).count();
        f.fill = Ms(t2 - t1).count();
        f.rows = form.Incoming().Model()->rowCount();
        if (f.rows != 2001) std::fprintf(stderr, "rows: %d\n", f.rows);
    }
    // Done once the form is destroyed and while the clock still exists, so that the platform is
    // not left pointing at a dead local.
    platform::setClock(nullptr);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("DOVRIN_UNATTENDED", "1", 1);
    QApplication app(argc, argv);
    int runs = 5;
    // Stopping one short of argc keeps argv[i + 1] valid. A value that is not a number reads as 0
    // and is raised to one run.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--pairs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    std::vector<double> load, fill;
    bool rowsOk = true;
    for (int i = 0; i < runs; ++i) {
        const Figures f = once();
        load.push_back(f.load);
        fill.push_back(f.fill);
        rowsOk = rowsOk && f.rows == 2001;
    }
    std::sort(load.begin(), load.end());
    std::sort(fill.begin(), fill.end());
    // The two medians are taken separately and may come from different runs. With an even count
    // this is the upper middle value, such as the third of four.
    const double l = load[load.size() / 2], m = fill[fill.size() / 2];
    std::printf("load 2001 records: %.1f ms (median of %d)\n", l, runs);
    std::printf("fill and refresh with 1000 phone-book entries: %.1f ms\n", m);
    const double goal = bench::atMost(200);
    const bool met = l + m < goal;
    std::printf("total: %.1f ms (goal < %.3g ms) %s\n", l + m, goal, met ? "met" : "MISSED");
    // A wrong row count gives status 2 whatever the times were, since the list then did a
    // different amount of work.
    if (!rowsOk) return 2;
    return met ? 0 : 1;
}
