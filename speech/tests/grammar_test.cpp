// Grammars without a recognizer: the list, the properties text, JSGF rules and their matching.

#include "speech/jsgf.h"

#include "speech/tests/speechtest.h"

using Access = CSAPI5Access;

class Dvs5Grammar : public SpeechTest {};

namespace {
// Follows the next pointers from the head, so the result shows the order of the list as well as
// its content.
std::vector<std::intptr_t> ids(const CSAPI5& o) {
    std::vector<std::intptr_t> out;
    for (CContext* c = Access::grammars(o); c; c = c->next)
        out.push_back(c->id);
    return out;
}
} // namespace

TEST_F(Dvs5Grammar, ListAndNodesWithoutAGrammar) {
    CSAPI5* o = make(false);
    o->AddGrammar(1);
    o->AddGrammar(2);
    o->AddGrammar(3);
    // Id 1 is the head of the list, so this deletion must move the head to node 2 and keep the
    // order of the rest.
    EXPECT_TRUE(o->DeleteGrammar(1));
    EXPECT_EQ(ids(*o), (std::vector<std::intptr_t>{2, 3}));
    EXPECT_FALSE(o->DeleteGrammar(9));
    EXPECT_EQ(ids(*o), (std::vector<std::intptr_t>{2, 3}));
    EXPECT_EQ(o->GetGrammar(9), nullptr);
    EXPECT_STREQ(o->GetLastError(), "no context in GetGrammar");
    EXPECT_FALSE(o->RecoActive(0)); // no grammar has the id 0
    EXPECT_FALSE(o->RecoActive(2));

    // Nodes that hold no grammar are refused by every operation, without a fault.
    const std::string file = homePath("g.gram");
    // The file exists and holds a valid grammar, so the refusals below come from the missing
    // recognition and not from a bad path or bad text.
    writeFileText(file, "#JSGF V1.0;\ngrammar g;\npublic <answer> = yes | no;\n");
    EXPECT_FALSE(o->LoadGrammarFile(2, file.c_str(), true));
    EXPECT_STREQ(o->GetLastError(), "Recognition not initalized");
    EXPECT_FALSE(o->LoadRuleFromFile(2, home().c_str(), "g.gram"));
    EXPECT_FALSE(o->ModifyGrammarFile(2, "answer", "maybe", false));
    EXPECT_FALSE(o->StartGrammar(2));
    EXPECT_FALSE(o->StopGrammar(2));
    EXPECT_FALSE(o->SetAllRules(0, true));
    EXPECT_FALSE(o->SetRuleState(0, "answer", true));
    EXPECT_FALSE(o->SetRecoProfile(2, ""));
    EXPECT_FALSE(o->StartReco(0, 2));
    // Stopping what never started counts as success, while starting it fails.
    EXPECT_TRUE(o->StopReco(0));
    EXPECT_FALSE(o->SetAudioIn(6, 0));
    EXPECT_FALSE(o->NewGrammar(4)); // no recognition context to make it in
    // NewGrammar returned false, yet its node stays at the end of the list. A caller must not read
    // the failure as a sign that nothing was added.
    EXPECT_EQ(ids(*o), (std::vector<std::intptr_t>{2, 3, 4}));
    EXPECT_EQ(o->CountRecoProfiles(), 0);
    char buffer[80];
    // With no profiles at all, even index 0 is past the end.
    EXPECT_FALSE(o->GetRecoProfile(0, buffer, 80));
    EXPECT_STREQ(o->GetLastError(), "Index out of bounds");
    EXPECT_EQ(o->GetResource("x", buffer, 80), 0);
    o->ClearGrammars();
    EXPECT_TRUE(ids(*o).empty());
}

TEST_F(Dvs5Grammar, PropertiesText) {
    using P = dvs5::PhraseProperty;
    // Builds one node without links; each row then moves nodes into next and firstChild, which own
    // what they point to.
    auto prop = [](std::string name, std::string value, std::string words = {}) {
        auto p = std::make_unique<P>();
        p->name = std::move(name);
        p->value = std::move(value);
        p->words = std::move(words);
        return p;
    };
    struct Row {
        const char* name;
        // A function and not a finished tree, because the rows are copied out of an initializer
        // list and a unique_ptr cannot be copied. The tree is built when its row runs.
        std::function<std::unique_ptr<P>()> tree;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"siblings of one name join",
         [&] {
             // Two neighbours with the same name share one pair of quotes, their values parted by
             // a blank.
             auto a = prop("colour", "red");
             a->next = prop("colour", "blue");
             return a;
         },
         "colour=\"red blue\""},
        {"the words stand for a missing value", [&] { return prop("city", "", "new york"); },
         "city=\"new york\""},
        {"a property, its children, then its sibling",
         [&] {
             // The walk goes down before it goes on: order, then its children size and drink, and
             // only then the sibling time.
             auto a = prop("order", "1");
             a->firstChild = prop("size", "large");
             a->firstChild->next = prop("drink", "tea");
             a->next = prop("time", "now");
             return a;
         },
         "order=\"1\" size=\"large\" drink=\"tea\" time=\"now\""},
        {"only neighbours join",
         [&] {
             // The two x nodes have y between them, so x is written twice.
             auto a = prop("x", "1");
             a->next = prop("y", "2");
             a->next->next = prop("x", "3");
             return a;
         },
         "x=\"1\" y=\"2\" x=\"3\""},
    };
    CSAPI5* o = make(false);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        dvs5::RecoResult result;
        result.properties = r.tree();
        // The result is the length of the text without its terminator: colour="red blue" gives 17.
        EXPECT_EQ(o->GetProperties(&result), int(std::strlen(r.text)));
        ASSERT_TRUE(o->GetLastProperties());
        EXPECT_STREQ(o->GetLastProperties(), r.text);
    }
    dvs5::RecoResult none;
    // A result without properties must also drop the text kept from the last row, so
    // GetLastProperties gives null and not the old string.
    EXPECT_EQ(o->GetProperties(&none), 0);
    EXPECT_EQ(o->GetLastProperties(), nullptr);
    EXPECT_EQ(o->GetProperties(nullptr), 0);
}

TEST(Dvs5Jsgf, RulesParseOrGiveAReason) {
    struct Row {
        const char* text;
        bool ok;
        // Counts private rules too: the second row has the private polite and the public answer,
        // which makes 2. Refused rows put 0 here, but it is not compared.
        std::size_t rules;
    };
    // The third row shows that the header and the grammar name may be left out, that a quoted
    // phrase and weights between slashes are accepted, and that a semicolon inside a tag in braces
    // does not end the rule.
    const Row rows[] = {
        {"#JSGF V1.0;\ngrammar g;\npublic <answer> = yes | no;", true, 1},
        {"#JSGF V1.0 UTF-8 en;\n// a comment\ngrammar g; /* and\n another */\n"
         "<polite> = please;\npublic <answer> = (yes | no) [<polite>];",
         true, 2},
        {"public <a> = \"good day\" {tag;} | /2/ hello | /1/ hi;", true, 1},
        {"public <answer> = yes | no", false, 0},           // no ';'
        {"import <other.*>;\npublic <a> = yes;", false, 0}, // imports
        {"public <a> = <missing>;", false, 0},              // undefined reference
        {"public <a b> = yes;", false, 0},                  // a blank in a name
        {"public <a> = yes;\n<a> = no;", false, 0},         // defined twice
        {"public <a> = (yes | no;", false, 0},              // unbalanced
        {"public <a> = (yes | no];", false, 0},             // mismatched
        {"public <a> = yes | | no;", false, 0},             // empty alternative
        {"public <a> = * yes;", false, 0},                  // a repeat of nothing
        {"public <a> = yes ();", false, 0},                 // empty group
        {"public <a> = ;", false, 0},                       // empty
        {"hello world;", false, 0},                         // not a rule
        {"public <a> = yes; /* open", false, 0},            // open comment
    };
    for (const auto& r : rows) {
        // Fresh for each row, so neither rules nor a reason left by an earlier row can satisfy the
        // checks.
        std::vector<dvs5::JsgfRule> rules;
        std::string why;
        EXPECT_EQ(dvs5::parseJsgf(r.text, rules, why), r.ok) << r.text << " / " << why;
        if (r.ok) {
            EXPECT_EQ(rules.size(), r.rules) << r.text;
        } else {
            // A refusal must come with a reason, though its wording is left open here.
            EXPECT_FALSE(why.empty()) << r.text;
        }
    }
}

TEST(Dvs5Jsgf, APhraseGetsTheRuleItMatches) {
    // Two grammars that both define a rule named answer, so rule names are unique within one set
    // only.
    std::vector<dvs5::RuleSet> sets(2);
    std::string why;
    ASSERT_TRUE(dvs5::parseJsgf("<polite> = please;\npublic <answer> = (Yes | no) [<polite>];\n"
                                "public <colour> = red | blue;",
                                sets[0].rules, why))
        << why;
    ASSERT_TRUE(dvs5::parseJsgf("public <answer> = maybe;\npublic <count> = one two three;",
                                sets[1].rules, why))
        << why;
    // Only the names listed here can match. The rule colour is parsed but left out, which is why
    // "red" finds nothing below.
    sets[0].active = {"answer"};
    sets[1].active = {"answer", "count"};
    auto search = dvs5::CommandSearch::build(sets, why);
    ASSERT_TRUE(search) << why;
    EXPECT_FALSE(search->empty());
    struct Row {
        std::vector<std::string> words;
        const char* rule;
    };
    // A phrase must match an active rule from its first word to its last. "one two" is only the
    // beginning of count, and "please" alone matches the private polite, which counts only as a
    // part of answer. Both give the empty name.
    const Row rows[] = {
        {{"yes"}, "answer"},
        {{"no", "please"}, "answer"},
        {{"maybe"}, "answer"}, // the second grammar's rule of that name
        {{"one", "two", "three"}, "count"},
        {{"one", "two"}, ""},
        {{"red"}, ""}, // not active
        {{"please"}, ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(search->ruleOf(r.words), r.rule) << r.words[0];
    // Words come in lower case, as the dictionary has them.
    EXPECT_NE(std::find(search->words().begin(), search->words().end(), "yes"),
              search->words().end());

    // Rules without any active name are no error: build still returns a search, and that search is
    // empty.
    std::vector<dvs5::RuleSet> idle(1);
    idle[0].rules = sets[0].rules;
    auto nothing = dvs5::CommandSearch::build(idle, why);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
}
