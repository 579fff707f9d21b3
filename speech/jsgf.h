#pragma once

// Grammars are JSGF: each grammar keeps its rules as text, the recognizer listens with one search
// made of the active rules of every enabled grammar, and a recognised phrase is given the name
// of the rule whose words it matches.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dvs5 {

struct JsgfRule {
    std::string name; // without the angle brackets
    bool isPublic = false;
    std::string body; // the expansion as written
};

// Reads the rules of a JSGF grammar (header, grammar name and rules; comments allowed; imports
// are not); false with a reason.
bool parseJsgf(std::string_view text, std::vector<JsgfRule>& rules, std::string& error);

// A rule name as JSGF writes it: letters, digits, '_' and '-'.
bool validRuleName(std::string_view name);

// Checks that the rules form a grammar: every reference defined, the expansions well formed.
bool validateRules(const std::vector<JsgfRule>& rules, std::string& error);

// The rules of one grammar with the names of its active rules.
struct RuleSet {
    std::vector<JsgfRule> rules;
    std::vector<std::string> active;
};

class CommandSearch {
public:
    // One search over the active rules of the sets; null with a reason when they do not form a
    // grammar. Words are in lower case, as the dictionary has them.
    static std::unique_ptr<CommandSearch> build(const std::vector<RuleSet>& sets,
                                                std::string& error);
    ~CommandSearch();
    CommandSearch(const CommandSearch&) = delete;
    CommandSearch& operator=(const CommandSearch&) = delete;

    bool empty() const { return rules_.empty(); }
    // The grammar for the decoder.
    const std::string& jsgf() const { return jsgf_; }
    // Every word the active rules use.
    const std::vector<std::string>& words() const { return words_; }
    // The search as the decoder's finite-state grammar (fsg_model_t, the caller frees it), made
    // with the decoder's log tables (logmath_t) and language weight; null when empty.
    void* decoderGrammar(void* logmath, float languageWeight) const;
    // The name of the first active rule whose words the phrase matches; empty when none does.
    std::string ruleOf(const std::vector<std::string>& words) const;

private:
    CommandSearch() = default;
    struct Rule;
    std::string jsgf_;
    std::vector<std::string> words_;
    std::vector<std::unique_ptr<Rule>> rules_;
    void* grammar_ = nullptr; // jsgf_t
    void* logmath_ = nullptr; // logmath_t
};

} // namespace dvs5
