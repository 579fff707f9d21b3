// The target tree, its file, the send requests built from it and the tree an enumeration makes.

#include "notify/netclass.h"
#include "notify/netenums.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds target trees by hand or from small files. Each test works on trees of its own; only the
// enumerator back end is shared and has to be put back.
class NetTargets : public DovrinTest {
protected:
    void TearDown() override {
        // A factory set by a test may refer to that test's local variables, so it must not stay
        // behind after the test.
        netBackends().enumerator = {};
        DovrinTest::TearDown();
    }
    // Wraps the body in the ROOT element and writes it to one fixed path, so a second call in the
    // same test replaces the first file.
    std::string file(const std::string& body) {
        const std::string path = homePath("targets.xml");
        writeFileText(path, "<?xml version=\"1.0\"?>\n<ROOT>" + body + "</ROOT>\n");
        return path;
    }
    // Returns the new node, which lets calls nest to build deeper levels. The parent made the
    // node, so the caller must not delete it.
    static CNetEnums* child(CNetEnums* parent, int kind, const std::string& name, int state) {
        CNetEnums* n = parent->AddChild();
        n->Kind = kind;
        n->Name = name;
        n->State = state;
        return n;
    }
};

TEST_F(NetTargets, VersionDecidesWhetherAFileLoads) {
    struct Case {
        const char* body;
        bool loads;
    };
    // A missing and an empty version are both refused, while 2.0 loads: the version has to be
    // there but need not be the 1.0 that Save writes.
    const Case cases[] = {
        {"<MSG>Hi</MSG><Name>net</Name>", false},
        {"<version></version><MSG>Hi</MSG><Name>net</Name>", false},
        {"<version>2.0</version><MSG>Hi</MSG><Name>net</Name>", true},
    };
    for (const Case& c : cases) {
        CNetworkContainer t;
        EXPECT_EQ(t.Load(file(c.body)), c.loads) << c.body;
        // A refused file still leaves its message text in the container, but not its name, so a
        // caller must go by the return value and not by whether the texts are filled.
        EXPECT_EQ(t.MessageTemplate, "Hi") << "the texts read stay: " << c.body;
        EXPECT_EQ(t.Name, c.loads ? "net" : "") << c.body;
    }
    CNetworkContainer missing;
    EXPECT_FALSE(missing.Load(homePath("none.xml")));
}

TEST_F(NetTargets, SaveWritesVersionOneAndNamesLoseBackslashes) {
    CNetworkContainer t;
    // In the file the names read \\NET and \\SERVER1, as each backslash is doubled in the source;
    // loading strips the leading pair.
    ASSERT_TRUE(t.Load(file("<version>2.0</version><Name>\\\\NET</Name><type>32</type>"
                            "<CHILD><Name>\\\\SERVER1</Name><type>2</type><state>1</state></CHILD>")));
    EXPECT_EQ(t.Name, "NET");
    ASSERT_EQ(t.Count(), 1);
    EXPECT_EQ(t.Item(0)->Name, "SERVER1");
    const std::string out = homePath("out.xml");
    ASSERT_TRUE(t.Save(out));
    // Save writes its own version and does not carry over the 2.0 that was loaded.
    EXPECT_NE(readFileText(out).find("<version>1.0</version>"), std::string::npos);
}

TEST_F(NetTargets, ThreeLevelsRoundTrip) {
    CNetworkContainer t;
    t.Kind = CNetEnums::kNetwork;
    t.Name = "Dovrin LAN";
    t.MessageTemplate = "<name> called";
    t.UserText = {"10.0.0.5", "printer-room"};
    // One branch goes down to a share and the other is a domain without children, so the round
    // trip covers both. The states 1, 3 and -1 differ so that a mixed-up node would show.
    CNetEnums* local = child(&t, CNetEnums::kDomain, "local", -1);
    child(local, CNetEnums::kServer, "alpha", 1);
    // The inner call returns the server beta, and the share is hung below it.
    child(child(local, CNetEnums::kServer, "beta", 3), CNetEnums::kShare, "listener", -1);
    child(&t, CNetEnums::kDomain, "hosts", 1);
    const std::string path = homePath("round.xml");
    ASSERT_TRUE(t.Save(path));

    CNetworkContainer back;
    ASSERT_TRUE(back.Load(path));
    EXPECT_EQ(back.FileVersion, "1.0");
    EXPECT_EQ(back.UserText, t.UserText);
    EXPECT_EQ(back.MessageTemplate, "<name> called");
    EXPECT_EQ(back.Kind, CNetEnums::kNetwork);
    ASSERT_EQ(back.Count(), 2);
    CNetEnums* l = back.Item(0);
    EXPECT_EQ(l->Name, "local");
    // The parent link is not a value that the test sets; loading has to point it at the new
    // container and not at the one that was saved.
    EXPECT_EQ(l->Parent, &back);
    ASSERT_EQ(l->Count(), 2);
    EXPECT_EQ(l->Item(0)->Name, "alpha");
    EXPECT_EQ(l->Item(0)->State, 1);
    EXPECT_EQ(l->Item(1)->Name, "beta");
    EXPECT_EQ(l->Item(1)->State, 3);
    ASSERT_EQ(l->Item(1)->Count(), 1);
    EXPECT_EQ(l->Item(1)->Item(0)->Kind, CNetEnums::kShare);
    EXPECT_EQ(back.Item(1)->Name, "hosts");
    EXPECT_EQ(back.Item(1)->State, 1);
}

TEST_F(NetTargets, PrepareNetSendBuildsRequestsFromTheSelection) {
    struct Case {
        const char* what;
        std::function<void(CNetworkContainer&)> build;
        std::vector<std::string> targets;
        std::vector<std::string> texts; // progress texts that must be reported
    };
    // State 1 counts as selected and -1 as not selected. A selected domain gives the single target
    // "office*", and its servers are reported but not added again, or they would get the message
    // twice. A selected server in an unselected domain gives a target of its own. A share gives
    // none, even when it is selected.
    const std::vector<Case> cases = {
        {"a selected domain covers its servers",
         [](CNetworkContainer& t) {
             CNetEnums* d = child(&t, CNetEnums::kDomain, "office", 1);
             child(d, CNetEnums::kServer, "s1", 1);
             child(d, CNetEnums::kServer, "s2", 1);
         },
         {"office*"},
         {"Will send to all in domain office",
          "Not sending specifically to s1 instead sending to all in it's domain office",
          "Not sending specifically to s2 instead sending to all in it's domain office"}},
        {"nothing selected",
         [](CNetworkContainer& t) {
             child(child(&t, CNetEnums::kDomain, "office", -1), CNetEnums::kServer, "s1", -1);
         },
         {},
         {"Will not send to network item s1 it's not selected"}},
        {"a share is no target",
         [](CNetworkContainer& t) {
             CNetEnums* s = child(child(&t, CNetEnums::kDomain, "office", -1),
                                  CNetEnums::kServer, "s1", 1);
             child(s, CNetEnums::kShare, "listener", 1);
         },
         {"s1"},
         {"Will send to s1", "Will not send to network item listener it's not a domain or server"}},
    };
    for (const Case& c : cases) {
        CNetworkContainer t;
        t.Kind = CNetEnums::kNetwork;
        t.Name = "net";
        c.build(t);
        const std::string path = homePath("prep.xml");
        // PrepareNetSend takes a path and not a tree, so each case goes through a file.
        ASSERT_TRUE(t.Save(path));
        auto thread = CNetThread::Create();
        std::vector<std::string> texts;
        // Type 0 carries the progress texts; other types are ignored here. The thread is never
        // resumed, so the events come from within the PrepareNetSend call and can be checked right
        // after it.
        thread->OnNetEvent = [&](void*, int type, int, const std::string& text, CNetRequestItem*) {
            if (type == 0) texts.push_back(text);
        };
        // The return value is the number of requests built, which must agree with the list read
        // below.
        EXPECT_EQ(thread->PrepareNetSend(path, "hello"), static_cast<int>(c.targets.size()))
            << c.what;
        std::vector<std::string> targets;
        for (int i = 0; i < thread->Requests.Count(); ++i) {
            targets.push_back(thread->Requests.Item(i)->Target);
            EXPECT_EQ(thread->Requests.Item(i)->Text, "hello");
        }
        EXPECT_EQ(targets, c.targets) << c.what;
        // The expected texts may come in any order and among others; only the closing summary has
        // a fixed place, at the end.
        for (const std::string& want : c.texts)
            EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end())
                << c.what << ": " << want;
        EXPECT_EQ(texts.back(), "DoRead OK file=" + path + " items=" +
                                    std::to_string(c.targets.size()));
    }
}

TEST_F(NetTargets, AnInvalidFileBuildsNothing) {
    auto thread = CNetThread::Create();
    std::vector<std::string> texts;
    // Collects events of every type, so the comparison below also shows that a refused file gives
    // exactly one event and no report on single items.
    thread->OnNetEvent = [&](void*, int, int, const std::string& text, CNetRequestItem*) {
        texts.push_back(text);
    };
    // The file has no version, so loading it fails and the message alone builds no request.
    const std::string path = file("<MSG>x</MSG>");
    EXPECT_EQ(thread->PrepareNetSend(path, "hello"), 0);
    EXPECT_EQ(texts, std::vector<std::string>{"DoRead FAILED file=" + path + " items=0"});
}

// Gives back the same entries on each Browse and ignores the stop flag. The entries are held by
// value, so it does not depend on the table it was made from.
class FixedEnumerator : public NetEnumerator {
public:
    explicit FixedEnumerator(std::vector<NetEntry> e) : entries(std::move(e)) {}
    std::vector<NetEntry> Browse(const std::atomic<bool>&) override { return entries; }
    std::vector<NetEntry> entries;
};

TEST_F(NetTargets, AnEntryOfUnknownTypeBecomesAChildAndOverwritesNothing) {
    struct Case {
        std::vector<NetEntry> entries;
        std::string root;
        std::vector<std::string> children;
    };
    // In the first row the type 6 entry becomes the root "net", and the entry of type 99 becomes a
    // child named "?" beside "dom". In the second row the unknown entry comes first and becomes
    // the root itself, and the two that follow become its children and leave its name alone.
    const std::vector<Case> cases = {
        {{{6, "net", {}, 0, {}}, {99, "odd", {}, 0, {}}, {1, "dom", {}, 0, {}}}, "net", {"?", "dom"}},
        {{{99, "odd", {}, 0, {}}, {1, "dom", {}, 0, {}}, {2, "host", {}, 0, {}}},
         "?",
         {"dom", "host"}},
    };
    for (const Case& c : cases) {
        // The factory refers to the current row, which is enough because the enumeration runs
        // within the same pass of the loop.
        netBackends().enumerator = [&c] {
            return std::unique_ptr<NetEnumerator>(new FixedEnumerator(c.entries));
        };
        CNetClass net;
        CNetEnums* root = net.EnumerateNetwork();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->Name, c.root);
        std::vector<std::string> names;
        for (int i = 0; i < root->Count(); ++i)
            names.push_back(root->Item(i)->Name);
        EXPECT_EQ(names, c.children);
    }
}

TEST_F(NetTargets, TypedHostsAreADomainOfTheirOwnAndFindSameIgnoresCase) {
    CNetClass net;
    // No enumerator is set in this test, so the one domain found below the root comes from the
    // typed hosts alone.
    net.TypedHosts = {"HOST"};
    CNetEnums* root = net.EnumerateNetwork();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Kind, CNetEnums::kNetwork);
    ASSERT_EQ(root->Count(), 1);
    EXPECT_EQ(root->Item(0)->Name, "hosts");
    ASSERT_EQ(root->Item(0)->Count(), 1);

    // The probe is a loose node outside the tree. FindSame compares its kind and its name, without
    // regard to case, and returns the matching node of the tree, here one two levels down.
    CNetEnums probe;
    probe.Kind = CNetEnums::kServer;
    probe.Name = "host";
    EXPECT_EQ(root->FindSame(&probe), root->Item(0)->Item(0));
    probe.Kind = CNetEnums::kDomain;
    EXPECT_EQ(root->FindSame(&probe), nullptr) << "the kind must match too";
}

} // namespace
