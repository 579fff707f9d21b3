/*
 * Reads JSGF rules, checks them, and compiles the active ones into word graphs with sphinxbase.
 * Text passes through stripComments and parseJsgf into a list of rules; compose then writes a
 * fresh grammar from one or more rule sets, using transformBody for each body, and only that text
 * reaches the sphinxbase parser. CommandSearch keeps the result: a joint top rule for the decoder,
 * and one graph per active rule with which ruleOf finds the rule behind a recognised phrase.
 * Failures come back as false or null with a reason in error.
 */
#include "speech/jsgf.h"

#include "platform/text.h"

#include <sphinxbase/err.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/jsgf.h>
#include <sphinxbase/logmath.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

namespace dvs5 {

namespace {

// The cast is needed because isspace and tolower are undefined for negative values, which bytes of
// UTF-8 text can be where char is signed.
bool blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

char lowerChar(char c) {
    return char(std::tolower(static_cast<unsigned char>(c)));
}

// The text without its comments; quoted tokens and tags are kept as they are.
bool stripComments(std::string_view in, std::string& out, std::string& error) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '"' || c == '{') {
            const char close = c == '"' ? '"' : '}';
            std::size_t j = in.find(close, i + 1);
            if (j == std::string_view::npos) {
                error = c == '"' ? "A quoted token is not closed" : "A tag is not closed";
                return false;
            }
            out.append(in.substr(i, j - i + 1));
            i = j;
        } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
            i = in.find('\n', i);
            if (i == std::string_view::npos) break;
            // The line break is kept, so the words before and after the comment stay apart.
            out += '\n';
        } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
            std::size_t j = in.find("*/", i + 2);
            if (j == std::string_view::npos) {
                error = "A comment is not closed";
                return false;
            }
            out += ' ';
            i = j + 1;
        } else {
            out += c;
        }
    }
    return true;
}

// These characters end a word even without a blank, so "yes|no" is read as two words and a bar.
bool isOperator(char c) {
    return std::string_view("|()[]*+;=<>\"{}/").find(c) != std::string_view::npos;
}

// Checks the structure of an expansion (brackets, alternatives, repeats) before the decoder's
// parser sees it: that parser gives no reason and loses memory on errors.
bool wellFormed(std::string_view body, std::string& error) {
    // Brackets still open, innermost last; a closing bracket has to match the last one.
    std::vector<char> open;
    char prev = '('; // what came before: '(' for the start, 'a' for something to repeat
    auto fail = [&](const char* why) {
        error = why;
        return false;
    };
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (blank(c)) continue;
        if (c == '"' || c == '{' || c == '<' || c == '/') {
            const char close = c == '"' ? '"' : c == '{' ? '}' : c == '<' ? '>' : '/';
            i = body.find(close, i + 1);
            if (i == std::string_view::npos) return fail("An expansion is not closed");
            // prev stays as it was, so a weight or tag does not count as content: "(/2/)" is still
            // an empty group.
            if (c == '{' || c == '/') continue; // tags and weights stand beside what they mark
            prev = 'a';
        } else if (c == '(' || c == '[') {
            open.push_back(c);
            prev = '(';
        } else if (c == ')' || c == ']') {
            if (open.empty() || open.back() != (c == ')' ? '(' : '['))
                return fail("The brackets of a rule do not match");
            // Catches both "()" and "(a|)", where nothing follows the bracket or the bar.
            if (prev == '(' || prev == '|') return fail("A group of a rule is empty");
            open.pop_back();
            prev = 'a';
        } else if (c == '|') {
            if (prev == '(' || prev == '|') return fail("An alternative of a rule is empty");
            prev = '|';
        } else if (c == '*' || c == '+') {
            if (prev != 'a') return fail("A repeat of a rule follows nothing");
        } else {
            // Stops on the word's last character, since the loop steps on by one itself.
            while (i + 1 < body.size() && !blank(body[i + 1]) && !isOperator(body[i + 1]))
                ++i;
            prev = 'a';
        }
    }
    if (!open.empty()) return fail("The brackets of a rule do not match");
    // A bar at the very end has no closing bracket to expose it, so it is checked here.
    if (prev == '|') return fail("An alternative of a rule is empty");
    return true;
}

// Rewrites a rule's expansion: references renamed, words in lower case (collected in `words`).
bool transformBody(std::string_view body, const std::map<std::string, std::string>& rename,
                   std::string& out, std::vector<std::string>* words, std::string& error) {
    out.clear();
    for (std::size_t i = 0; i < body.size();) {
        const char c = body[i];
        if (c == '<') {
            std::size_t j = body.find('>', i + 1);
            if (j == std::string_view::npos) {
                error = "A rule reference is not closed";
                return false;
            }
            std::string name(body.substr(i + 1, j - i - 1));
            // These two are built into JSGF and belong to no set, so they keep their names and
            // need no definition.
            if (name == "NULL" || name == "VOID") {
                out += "<" + name + ">";
            } else {
                auto it = rename.find(name);
                // References reach only rules of the same set, since the map holds no others.
                if (it == rename.end()) {
                    error = "The rule <" + name + "> is not defined";
                    return false;
                }
                out += "<" + it->second + ">";
            }
            i = j + 1;
        } else if (c == '"' || c == '{' || c == '/') {
            const char close = c == '"' ? '"' : c == '{' ? '}' : '/';
            std::size_t j = body.find(close, i + 1);
            if (j == std::string_view::npos) {
                error = "An expansion is not closed";
                return false;
            }
            std::string inner(body.substr(i + 1, j - i - 1));
            i = j + 1;
            if (c == '{') continue; // tags carry no words, and the decoder's parser loses them
            if (c == '"') {
                std::transform(inner.begin(), inner.end(), inner.begin(), lowerChar);
                // Checked here because a token of blanks alone would add an empty word to the
                // list.
                if (platform::text::trimView(inner, platform::text::kCSpace).empty()) {
                    error = "An empty quoted token";
                    return false;
                }
                if (words)
                    words->emplace_back(platform::text::trimView(inner, platform::text::kCSpace));
            }
            // Quoted tokens and weights go out with their delimiters; only the quoted ones were
            // lowered and collected.
            out += c;
            out += inner;
            out += close;
        } else if (c == '>' || c == '}' || c == '=' || c == ';') {
            // Refused here because they would end or split the statement that compose builds
            // around this body.
            error = std::string("Unexpected '") + c + "' in a rule";
            return false;
        } else if (blank(c) || isOperator(c)) {
            out += c;
            ++i;
        } else {
            std::size_t j = i;
            std::string word;
            // The same word ends as in wellFormed, so both see the same words.
            while (j < body.size() && !blank(body[j]) && !isOperator(body[j]))
                word += lowerChar(body[j++]);
            if (words) words->push_back(word);
            out += word;
            i = j;
        }
    }
    // A body that held only tags is empty by now. "{x}" becomes <VOID>, which no speech can match,
    // so the rule stays valid but is never recognised.
    if (platform::text::trimView(out, platform::text::kCSpace).empty()) out = "<VOID>";
    return wellFormed(out, error);
}

// sphinxbase reports through its own log; we report ourselves.
void quietSphinx() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// Rule "yes" of set 0 becomes "g0_yes" and that of set 1 "g1_yes", so sets may use the same names.
// The leading g also keeps them all apart from dvs5_top.
std::string renamed(std::size_t set, const std::string& rule) {
    return "g" + std::to_string(set) + "_" + rule;
}

// The whole grammar text: the rules of the sets renamed apart, one public rule over `top`.
bool compose(const std::vector<RuleSet>& sets, const std::vector<std::string>& top,
             std::string& text, std::vector<std::string>* words, std::string& error) {
    text = "#JSGF V1.0;\ngrammar dvs5;\n";
    for (std::size_t k = 0; k < sets.size(); ++k) {
        // The map is complete before the first body is rewritten, so a rule may refer to one
        // defined further down.
        std::map<std::string, std::string> rename;
        for (const auto& r : sets[k].rules)
            rename[r.name] = renamed(k, r.name);
        for (const auto& r : sets[k].rules) {
            std::string body;
            if (!transformBody(r.body, rename, body, words, error)) {
                // The reason from below names no rule, so the caller's own name for it is added,
                // not the renamed one.
                error += " (rule <" + r.name + ">)";
                return false;
            }
            text += "<" + rename[r.name] + "> = " + body + ";\n";
        }
    }
    // For g0_yes and g1_no this writes "public <dvs5_top> = <g0_yes> | <g1_no>;". Without top
    // rules the line is left out, as it would have no expansion.
    if (!top.empty()) {
        text += "public <dvs5_top> = ";
        for (std::size_t i = 0; i < top.size(); ++i)
            text += (i ? " | <" : "<") + top[i] + ">";
        text += ";\n";
    }
    return true;
}

} // namespace

// Letters, digits, '_' and '-' only. This keeps out '>' and blanks, which would break the composed
// text, and the dot, which separates grammar and rule in names such as "dvs5.g0_yes".
bool validRuleName(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// Cuts the text into statements at each ';' and takes them one by one. When it returns false,
// rules may already hold those read before the error, so callers must not use them.
bool parseJsgf(std::string_view text, std::vector<JsgfRule>& rules, std::string& error) {
    rules.clear();
    std::string s;
    if (!stripComments(text, s, error)) return false;
    std::set<std::string> seen;
    std::size_t start = 0;
    // Runs one step past the end, so that text after the last ';' is still looked at: blanks there
    // are fine, anything else is an error.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size()) {
            const char c = s[i];
            if (c == '"' || c == '{') { // may hold ';'
                // Always finds its mark, because stripComments has refused text with an open token
                // or tag.
                i = s.find(c == '"' ? '"' : '}', i + 1);
                continue;
            }
            if (c != ';') continue;
        }
        std::string_view st = platform::text::trimView(std::string_view(s).substr(start, i - start),
                                                       platform::text::kCSpace);
        const bool ended = i < s.size();
        start = i + 1;
        if (st.empty()) continue;
        if (!ended) {
            error = "The grammar does not end with ';'";
            return false;
        }
        // The header and the grammar name are dropped, as compose writes its own.
        if (st.substr(0, 5) == "#JSGF") continue;
        if (st.substr(0, 7) == "grammar" && st.size() > 7 && blank(st[7])) continue;
        if (st.substr(0, 6) == "import" && (st.size() == 6 || blank(st[6]) || st[6] == '<')) {
            error = "Imports are not supported";
            return false;
        }
        JsgfRule rule;
        // The character after the word is checked too, so that "publicity" is not taken for the
        // keyword.
        if (st.substr(0, 6) == "public" && st.size() > 6 && (blank(st[6]) || st[6] == '<')) {
            rule.isPublic = true;
            st = platform::text::trimView(st.substr(6), platform::text::kCSpace);
        }
        std::size_t close = st.find('>');
        if (st.empty() || st.front() != '<' || close == std::string_view::npos) {
            error = "A statement is neither a rule nor a header: " + std::string(st.substr(0, 40));
            return false;
        }
        rule.name = std::string(st.substr(1, close - 1));
        if (!validRuleName(rule.name)) {
            error = "The rule name <" + rule.name + "> is not allowed";
            return false;
        }
        std::string_view rest =
            platform::text::trimView(st.substr(close + 1), platform::text::kCSpace);
        if (rest.empty() || rest.front() != '=') {
            error = "The rule <" + rule.name + "> has no '='";
            return false;
        }
        rule.body = std::string(platform::text::trimView(rest.substr(1), platform::text::kCSpace));
        if (rule.body.empty()) {
            error = "The rule <" + rule.name + "> is empty";
            return false;
        }
        // insert reports false for a name already there. A second definition would otherwise
        // replace the first in the rename map and appear twice in the composed text.
        if (!seen.insert(rule.name).second) {
            error = "The rule <" + rule.name + "> is defined twice";
            return false;
        }
        rules.push_back(std::move(rule));
    }
    return validateRules(rules, error);
}

// Makes every rule a top rule of a single set and has the result parsed, the way build later does
// with the active ones. No rules at all count as valid.
bool validateRules(const std::vector<JsgfRule>& rules, std::string& error) {
    if (rules.empty()) return true;
    std::vector<RuleSet> sets(1);
    sets[0].rules = rules;
    std::vector<std::string> top;
    for (const auto& r : rules)
        top.push_back(renamed(0, r.name));
    std::string text;
    if (!compose(sets, top, text, nullptr, error)) return false;
    quietSphinx();
    jsgf_t* g = jsgf_parse_string(text.c_str(), nullptr);
    if (!g) {
        error = "The grammar is not well formed";
        return false;
    }
    // Only the success of the parse mattered, so the grammar is freed at once.
    jsgf_grammar_free(g);
    return true;
}

// ---------------------------------------------------------------------------------------------

struct CommandSearch::Rule {
    std::string name; // as the grammar names it
    // Owned by this rule; null until the build has succeeded.
    fsg_model_t* fsg = nullptr;
    ~Rule() {
        if (fsg) fsg_model_free(fsg);
    }
};

CommandSearch::~CommandSearch() {
    // The graphs go first, since they were built from the grammar and the log table released
    // below.
    rules_.clear();
    if (grammar_) jsgf_grammar_free(static_cast<jsgf_t*>(grammar_));
    if (logmath_) logmath_free(static_cast<logmath_t*>(logmath_));
}

// Gives null with a reason on failure, but an empty search when no rule is active: then there is
// no grammar, decoderGrammar returns null and ruleOf an empty name.
std::unique_ptr<CommandSearch> CommandSearch::build(const std::vector<RuleSet>& sets,
                                                    std::string& error) {
    std::unique_ptr<CommandSearch> s(new CommandSearch);
    std::vector<std::string> top;
    // Runs parallel to top: the same index gives the renamed rule and the name to report.
    std::vector<std::string> original;
    for (std::size_t k = 0; k < sets.size(); ++k) {
        for (const auto& name : sets[k].active) {
            auto it = std::find_if(sets[k].rules.begin(), sets[k].rules.end(),
                                   [&](const JsgfRule& r) { return r.name == name; });
            // An active name without a rule is passed over and does not fail the build.
            if (it == sets[k].rules.end()) continue;
            top.push_back(renamed(k, name));
            original.push_back(name);
        }
    }
    if (top.empty()) return s;
    if (!compose(sets, top, s->jsgf_, &s->words_, error)) return nullptr;
    // unique removes only neighbours, hence the sort: yes, no, yes becomes no, yes.
    std::sort(s->words_.begin(), s->words_.end());
    s->words_.erase(std::unique(s->words_.begin(), s->words_.end()), s->words_.end());
    quietSphinx();
    auto* g = jsgf_parse_string(s->jsgf_.c_str(), nullptr);
    if (!g) {
        error = "The grammar is not well formed";
        return nullptr;
    }
    // Handed over at once, so each later return frees it through the destructor.
    s->grammar_ = g;
    auto* lmath = logmath_init(1.0001, 0, 0);
    s->logmath_ = lmath;
    for (std::size_t i = 0; i < top.size(); ++i) {
        // sphinxbase looks rules up by grammar and rule, so the prefix has to match the "grammar
        // dvs5;" line of compose.
        std::string full = "dvs5." + top[i];
        jsgf_rule_t* rule = jsgf_get_rule(g, full.c_str());
        if (!rule) {
            error = "The rule <" + original[i] + "> could not be compiled";
            return nullptr;
        }
        auto r = std::make_unique<Rule>();
        r->name = original[i];
        // A graph of its own for each rule, because the joint top rule could not tell which
        // alternative matched.
        r->fsg = jsgf_build_fsg(g, rule, lmath, 1.0);
        if (!r->fsg) {
            error = "The rule <" + original[i] + "> could not be compiled";
            return nullptr;
        }
        s->rules_.push_back(std::move(r));
    }
    return s;
}

// Builds a new graph over all active rules on each call, with the log table of the decoder instead
// of the one kept here. This object does not keep the result, so freeing it falls to the receiver.
void* CommandSearch::decoderGrammar(void* logmath, float languageWeight) const {
    if (!grammar_) return nullptr;
    auto* g = static_cast<jsgf_t*>(grammar_);
    jsgf_rule_t* top = jsgf_get_rule(g, "dvs5.dvs5_top");
    return top ? jsgf_build_fsg(g, top, static_cast<logmath_t*>(logmath), languageWeight) : nullptr;
}

namespace {
// Adds every state that can be reached without a word, over links whose word id is negative. A
// state is queued only when newly inserted, so cycles of such links end.
std::set<int> closure(fsg_model_t* f, std::set<int> states) {
    std::vector<int> todo(states.begin(), states.end());
    while (!todo.empty()) {
        int s = todo.back();
        todo.pop_back();
        for (fsg_arciter_t* it = fsg_model_arcs(f, s); it; it = fsg_arciter_next(it)) {
            fsg_link_t* l = fsg_arciter_get(it);
            if (l->wid < 0 && states.insert(l->to_state).second) todo.push_back(l->to_state);
        }
    }
    return states;
}

// Follows all possible paths at once as a set of states. For "turn [it] on" and the words turn,
// on: after "turn" the set holds the states before and behind "it", and "on" leads from the latter
// to the final state. No words match only if the final state needs none.
bool accepts(fsg_model_t* f, const std::vector<std::string>& words) {
    std::set<int> cur = closure(f, {fsg_model_start_state(f)});
    for (const auto& w : words) {
        std::set<int> next;
        for (int s : cur) {
            for (fsg_arciter_t* it = fsg_model_arcs(f, s); it; it = fsg_arciter_next(it)) {
                fsg_link_t* l = fsg_arciter_get(it);
                // An exact comparison: the grammar's words were lowered, so the words passed in
                // must be lower case as well.
                if (l->wid >= 0 && w == fsg_model_word_str(f, l->wid)) next.insert(l->to_state);
            }
        }
        if (next.empty()) return false;
        cur = closure(f, std::move(next));
    }
    return cur.count(fsg_model_final_state(f)) != 0;
}
} // namespace

// When several rules accept the words, the first wins, in the order of the sets and of their
// active names. The name comes back without its set, and is empty when no rule accepts them.
std::string CommandSearch::ruleOf(const std::vector<std::string>& words) const {
    for (const auto& r : rules_)
        if (accepts(r->fsg, words)) return r->name;
    return {};
}

} // namespace dvs5
