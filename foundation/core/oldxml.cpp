/*
 * Reads two old bracket-tag formats into trees of nodes and items with named string fields. One
 * reading loop, BracketReader, serves both, and a dialect class given as template argument decides
 * where a tag ends, how an attribute is found and how damage is reported. LoadFile drops the old
 * tree, reads the file as one string, checks the header and then lets the reader build the tree
 * through GetRoot. Fields have to be added before that, because the root copies the list when it
 * is made and hands it down to its children.
 */
#include "foundation/core/oldxml.h"

#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "platform/clock.h"
#include "platform/utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <functional>
#include <iconv.h>
#include <optional>

namespace {

// ---- texts ------------------------------------------------------------------------------------

void appendLatin1(std::string& out, unsigned char b) {
    platform::utf8::append(out, b);
}

// ---- identifiers ------------------------------------------------------------------------------

std::atomic<std::int64_t> exmlCounter{0};
std::atomic<std::int64_t> xmlCounter{0};

// The counter is added to the Unix time, so ids made within one second still differ: at time 1000
// the first two are 1001 and 1002. They keep rising as long as the clock is not set back.
std::int64_t nextExmlId() {
    return platform::clock().unixTime() + ++exmlCounter;
}

// ---- the file ---------------------------------------------------------------------------------

// The file's bytes up to its first NUL; none when it cannot be opened. A file whose size is not
// known (0) is read up to sizeWhenUnknown bytes.
std::optional<std::string> readOldFile(const std::string& path, std::size_t sizeWhenUnknown) {
    CTFile file;
    if (file.Open(path, kFileRead) == kNoFileHandle) return std::nullopt;
    std::int64_t size = file.Size();
    // With an unknown size and a sizeWhenUnknown of 0, nothing is read and the result is an empty
    // text, not nullopt. The caller then fails at the missing header instead of reporting a file
    // that cannot be opened.
    std::size_t limit = size > 0 ? static_cast<std::size_t>(size) : sizeWhenUnknown;
    std::string text(limit, '\0');
    std::size_t done = 0;
    while (done < limit) {
        std::int64_t got = file.Read(text.data() + done, limit - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    // Fewer bytes than expected are no error: the text is cut to what was read.
    text.resize(done);
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

bool isBlankChar(char c) {
    // The cast matters where char is signed: bytes from 128 up would be negative and so count as
    // blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

// "1.2" gives 1 and 2: the digits before the point and the first digit after it, whatever the
// locale writes as its decimal separator.
void parseVersion(std::string_view v, int& major, int& minor) {
    major = 0;
    minor = 0;
    std::size_t i = 0;
    while (i < v.size() && isBlankChar(v[i]))
        ++i;
    int digits = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
        // Digits after the ninth are skipped over but not added, which keeps the value within an
        // int.
        if (digits++ < 9) major = major * 10 + (v[i] - '0');
        ++i;
    }
    // Only one digit is taken after the point, so "12.34" gives 12 and 3. Without a digit there,
    // the minor version stays 0.
    if (i + 1 < v.size() && (v[i] == '.' || v[i] == ',') && v[i + 1] >= '0' && v[i + 1] <= '9')
        minor = v[i + 1] - '0';
}

// A decimal number, 0 when the text does not start with one.
std::int32_t parseType(std::string_view v) {
    std::size_t i = 0;
    while (i < v.size() && isBlankChar(v[i]))
        ++i;
    // from_chars takes neither leading blanks nor a plus sign, so both are stepped over first.
    if (i < v.size() && v[i] == '+') ++i;
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(v.data() + i, v.data() + v.size(), value);
    (void)ptr;
    // Text after the number is ignored, so "12ab" gives 12. A number too large for 32 bits gives
    // 0, like a text without one.
    return ec == std::errc() ? value : 0;
}

// ---- the two dialects -------------------------------------------------------------------------

// Step names of the reading steps in the error box.
constexpr const char* kStepTagEnd = "GetBrackedText1";
constexpr const char* kStepQuotedTagEnd = "GetBrackedText2";
constexpr const char* kStepValue = "GetValue";
constexpr const char* kStepFields = "ReadNodesValues";
constexpr const char* kStepBody = "StartParse";

// The rules for CEXML: quotes shield a ">" inside a value, attributes are matched as whole words,
// and nodes also carry a Type and a TopLevel mark.
struct ExmlDialect {
    using Node = CMNode;
    static constexpr bool kTyped = true;

    // Shows the box of a damaged file and ends the reading.
    [[noreturn]] static void fail(const char* step, const std::string& detail) {
        // The box shows only the step, while the detail goes to the log and into the exception.
        // The exception is thrown last, so both have been done by the time a caller catches it.
        std::string box = std::string("Exception in ") + step +
                          "\rPlease mail this message to the product's support.";
        WriteDebugLine("OTHR:CEXML " + std::string(step) + ": " + detail);
        ShowPlainBox(box, "", kBoxSystemModal);
        throw COldXmlError(std::string("Exception in ") + step + ": " + detail);
    }

    // A backslash before a backslash or a double quote makes an escape pair, which neither opens
    // nor closes a quoted part.
    static bool isEscape(std::string_view t, std::size_t i) {
        return t[i] == '\\' && i + 1 < t.size() && (t[i + 1] == '\\' || t[i + 1] == '"');
    }

    // The next tag's text (escape pairs kept, so that values can still tell an escaped quote
    // from their end); false at the end of the text.
    static bool nextTag(std::string_view t, std::size_t& pos, std::string& tag) {
        // Text between tags is skipped without a trace, since the search goes straight to the next
        // "<".
        std::size_t lt = t.find('<', pos);
        if (lt == std::string_view::npos) {
            pos = t.size();
            return false;
        }
        // Tells whether the scan is inside quotes. In <I Name="a>b"> the first ">" is passed over,
        // and the tag becomes I Name="a>b".
        bool quoted = false;
        for (std::size_t i = lt + 1; i < t.size(); ++i) {
            if (isEscape(t, i)) {
                // Steps over the second character of the pair, so that an escaped quote does not
                // flip the state and the second of two backslashes does not start a new pair.
                ++i;
                continue;
            }
            if (t[i] == '"') {
                quoted = !quoted;
            } else if (t[i] == '>' && !quoted) {
                tag.assign(t.substr(lt + 1, i - lt - 1));
                pos = i + 1;
                return true;
            }
        }
        // The step name tells which way the text ended: within an open quote or only within the
        // tag. As fail does not return, no value is needed here.
        fail(quoted ? kStepQuotedTagEnd : kStepTagEnd, "the text ends inside a tag");
    }

    // The position after the quoted part that starts at i (or the end of the tag).
    static std::size_t skipQuoted(std::string_view t, std::size_t i) {
        // Starts behind the opening quote at i, which would otherwise be taken for the closing
        // one.
        for (++i; i < t.size(); ++i) {
            if (isEscape(t, i))
                ++i;
            else if (t[i] == '"')
                return i + 1;
        }
        return t.size();
    }

    // The value in the next pair of quotes from i; the rest of the tag when it has no end.
    static std::string quotedValue(std::string_view t, std::size_t i) {
        // Searching for the quote allows blanks between the "=" and the value.
        std::size_t q = t.find('"', i);
        if (q == std::string_view::npos) return {};
        std::string out;
        for (std::size_t j = q + 1; j < t.size(); ++j) {
            char c = t[j];
            if (isEscape(t, j)) {
                // Adds the pair's second character and moves past it, so a backslash and a quote
                // give one quote that does not end the value.
                out.push_back(t[++j]);
            } else if (c == '"') {
                return out;
            } else if (c == 5) {
                // Byte 5 is read as a backslash and byte 6 below as a double quote. As neither is
                // the real character, they take no part in escaping or in ending the value.
                out.push_back('\\');
            } else if (c == 6) {
                out.push_back('"');
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

    // The attribute found by its word: the word (cut to 80 characters) must be the field name
    // and "=" exactly; quoted parts are no words.
    static std::string attribute(std::string_view t, std::string_view field) {
        try {
            std::string want = std::string(field) + "=";
            std::size_t i = 0;
            while (i < t.size()) {
                if (isBlankChar(t[i])) {
                    ++i;
                } else if (t[i] == '"') {
                    i = skipQuoted(t, i);
                } else {
                    std::size_t start = i;
                    // A word ends at a blank or a quote, so Type="2" gives the word Type= and then
                    // a quoted part. Looking for Type in N Name="Type=" Type="2" skips the first
                    // value and returns 2.
                    while (i < t.size() && !isBlankChar(t[i]) && t[i] != '"')
                        ++i;
                    std::string_view word = t.substr(start, std::min<std::size_t>(i - start, 80));
                    if (word == want) return quotedValue(t, i);
                }
            }
            // A missing attribute gives the same result as an empty one.
            return {};
        } catch (const COldXmlError&) {
            throw;
        } catch (const std::exception& e) {
            fail(kStepValue, e.what());
        }
    }
};

// The rules for CXML: a tag ends at the first ">", attributes are found by a plain search, and
// damage is logged and thrown without a box.
struct XmlDialect {
    using Node = MNode;
    static constexpr bool kTyped = false;

    [[noreturn]] static void fail(const char* step, const std::string& detail) {
        WriteDebugLine("OTHR:CXML " + std::string(step) + ": " + detail);
        throw COldXmlError(std::string(step) + ": " + detail);
    }

    // The text up to the next ">", quotes or not.
    static bool nextTag(std::string_view t, std::size_t& pos, std::string& tag) {
        std::size_t lt = t.find('<', pos);
        if (lt == std::string_view::npos) {
            pos = t.size();
            return false;
        }
        // Quotes do not protect a ">" here: <I Name="a>b"> ends behind the a, and the value is
        // read as a.
        std::size_t gt = t.find('>', lt + 1);
        if (gt == std::string_view::npos) fail(kStepTagEnd, "the text ends inside a tag");
        tag.assign(t.substr(lt + 1, gt - lt - 1));
        pos = gt + 1;
        return true;
    }

    // The first place where the field name, "=" and a quote stand; the value runs to the next
    // quote, a backslash and quote standing for a quote.
    static std::string attribute(std::string_view t, std::string_view field) {
        // The name, the "=" and the quote have to stand together, without blanks between them.
        std::string key = std::string(field) + "=\"";
        std::size_t p = t.find(key);
        if (p == std::string_view::npos) return {};
        std::string out;
        for (std::size_t j = p + key.size(); j < t.size(); ++j) {
            // Only a backslash before a quote is an escape. Two backslashes stay two characters in
            // the value, unlike in the other dialect.
            if (t[j] == '\\' && j + 1 < t.size() && t[j + 1] == '"') {
                out.push_back('"');
                ++j;
            } else if (t[j] == '"') {
                return out;
            } else {
                out.push_back(t[j]);
            }
        }
        return out;
    }
};

// The reading shared by both dialects.
template <class D> class BracketReader {
public:
    using Node = typename D::Node;

    // The text is only viewed, so the caller's string has to outlive the reader. The root comes
    // from a function, so it is made when the first tag needs it.
    BracketReader(std::string_view text, std::function<Node*()> root)
        : text_(text), root_(std::move(root)) {}

    // Has to run before readBody, as it leaves the position behind the header tag. A header
    // without a version is accepted and gives 0 and 0.
    void readHeader(int& major, int& minor) {
        std::string tag;
        if (!D::nextTag(text_, pos_, tag))
            throw COldXmlError("not a bracket-tag file: it has no header");
        if (tag.empty() || tag[0] != '?')
            throw COldXmlError("not a bracket-tag file: the first tag is no header");
        parseVersion(D::attribute(tag, "version"), major, minor);
    }

    void readBody() { readBody(nullptr, 0); }

private:
    // Reads up to the tag that closes the open node, or to the end of the text when that tag
    // is missing (the content is then read once).
    void readBody(Node* open, int depth) {
        std::string tag;
        for (;;) {
            try {
                if (!D::nextTag(text_, pos_, tag)) return;
                if (tag.empty()) continue;
                // The name behind the slash is not looked at: a closing tag ends the innermost
                // open node whatever it is called.
                if (tag[0] == '/') {
                    // A closing tag with no node open closes nothing.
                    if (open) return;
                } else if (tag[0] == 'I') {
                    // Only the tag's first letter is tested, and tags with other letters are
                    // passed over. An item opens no level and needs no closing tag. Outside a node
                    // it goes to the root.
                    auto* item = (open ? open : root_())->AddItem();
                    fill(*item, tag);
                } else if (tag[0] == 'N') {
                    Node* node;
                    if (open) {
                        node = open->AddChild();
                        // Only the root has no parent, so the mark is set for the root's direct
                        // children.
                        if constexpr (D::kTyped) node->TopLevel = open->Parent() == nullptr;
                    } else {
                        // Every top-level node tag describes the root itself.
                        node = root_();
                    }
                    // Several top-level node tags fill the same root one after the other, so the
                    // fields of the last one remain.
                    fill(*node, tag);
                    if constexpr (D::kTyped) node->Type = parseType(D::attribute(tag, "Type"));
                    // Each level is a recursive call, so this limit also bounds the stack that a
                    // file can use. A top-level node counts as level 1.
                    if (depth + 1 > kOldXmlMaxDepth)
                        D::fail(kStepBody, "nodes are nested deeper than " +
                                               std::to_string(kOldXmlMaxDepth) + " levels");
                    // Returns once the node has been closed or the text has ended. The position is
                    // shared by all levels, so this loop goes on right behind what the inner one
                    // read.
                    readBody(node, depth + 1);
                }
            } catch (const COldXmlError&) {
                // Already reported by fail, so it passes through all levels unchanged and is
                // logged only once.
                throw;
            } catch (const std::exception& e) {
                D::fail(kStepBody, e.what());
            }
        }
    }

    template <class T> void fill(T& target, std::string_view tag) {
        try {
            target.Name = D::attribute(tag, "Name");
            // Fields that the tag does not have are set to an empty text, so nothing from an
            // earlier fill survives.
            for (int i = 0; i < target.FieldCount(); ++i)
                target.SetValue(i, D::attribute(tag, target.FieldName(i)));
        } catch (const COldXmlError&) {
            throw;
        } catch (const std::exception& e) {
            D::fail(kStepFields, e.what());
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::function<Node*()> root_;
};

} // namespace

std::string OldTextToUtf8(std::string_view text) {
    // Valid UTF-8, which includes plain ASCII, is returned as it is. Only other texts are taken
    // for Windows-1252.
    if (platform::utf8::isValid(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    iconv_t cd = ::iconv_open("UTF-8", "WINDOWS-1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        WriteDebugLine("OTHR:No Windows-1252 converter; old texts read as Latin-1");
        for (char c : text)
            appendLatin1(out, static_cast<unsigned char>(c));
        return out;
    }
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char buffer[512];
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        std::size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
        // Saved at once, because the append below may allocate memory and change errno.
        int err = errno;
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        // A full buffer is no error: iconv has already moved the input pointer, so the next round
        // goes on from there with an empty buffer. After other errors the pointer is at the byte
        // that failed, so 0x81 becomes U+0081 and the conversion resumes behind it.
        if (r == static_cast<std::size_t>(-1) && err != E2BIG) {
            // A byte that Windows-1252 leaves unassigned: keep it as the control character of
            // the same number, as the old system read it.
            appendLatin1(out, static_cast<unsigned char>(*in));
            ++in;
            --inLeft;
        }
    }
    ::iconv_close(cd);
    return out;
}

// ---- CMItem, CMNode -----------------------------------------------------------------------------

CMItem::CMItem(std::vector<std::string> fieldNames, std::int64_t id)
    : Id(id), fieldNames_(std::move(fieldNames)), values_(fieldNames_.size()) {}

// An unknown field gives "0", while a known one that was never set gives an empty text. Of two
// fields with the same name the first is used.
std::string CMItem::GetValue(std::string_view fieldName) const {
    for (std::size_t i = 0; i < fieldNames_.size(); ++i)
        if (fieldNames_[i] == fieldName) return values_[i];
    return "0";
}

// Returns false for an unknown name and does not add the field.
bool CMItem::SetValue(std::string_view fieldName, std::string value) {
    for (std::size_t i = 0; i < fieldNames_.size(); ++i)
        if (fieldNames_[i] == fieldName) return SetValue(static_cast<int>(i), std::move(value));
    return false;
}

bool CMItem::SetValue(int index, std::string value) {
    if (index < 0 || index >= FieldCount()) return false;
    values_[static_cast<std::size_t>(index)] = std::move(value);
    return true;
}

// An index out of range gives an empty text, so the result alone does not tell a bad index from an
// empty name.
std::string CMItem::FieldName(int index) const {
    return index >= 0 && index < FieldCount() ? fieldNames_[static_cast<std::size_t>(index)] : "";
}

std::string CMItem::FieldValue(int index) const {
    return index >= 0 && index < FieldCount() ? values_[static_cast<std::size_t>(index)] : "";
}

CMNode::CMNode(std::vector<std::string> fieldNames, std::int64_t id, CMNode* parent)
    : CMItem(std::move(fieldNames), id), parent_(parent) {}

// The child gets this node's field names and a plain pointer back to it. The node owns the child,
// and the returned pointer stays good when more children are added.
CMNode* CMNode::AddChild() {
    children_.push_back(std::make_unique<CMNode>(FieldNames(), nextExmlId(), this));
    return children_.back().get();
}

CMItem* CMNode::AddItem() {
    items_.push_back(std::make_unique<CMItem>(FieldNames(), nextExmlId()));
    return items_.back().get();
}

// Null for an index out of range, so loops may probe without asking for the count first.
CMNode* CMNode::Child(int index) const {
    return index >= 0 && index < ChildCount() ? children_[static_cast<std::size_t>(index)].get()
                                              : nullptr;
}

CMItem* CMNode::Item(int index) const {
    return index >= 0 && index < ItemCount() ? items_[static_cast<std::size_t>(index)].get()
                                             : nullptr;
}

// ---- CEXML --------------------------------------------------------------------------------------

CEXML::CEXML() = default;
CEXML::~CEXML() = default;

// Affects only a tree made later: an existing root keeps the fields it was created with.
void CEXML::AddField(std::string name) {
    fields_.push_back(std::move(name));
}

// Makes the root at the first request and never returns null. It has the id 0, while nodes and
// items below it take theirs from nextExmlId.
CMNode* CEXML::GetRoot() {
    if (!root_) {
        root_ = std::make_unique<CMNode>(fields_, 0, nullptr);
        root_->Name = "Root";
    }
    return root_.get();
}

// There are three outcomes: false when the file cannot be opened, an exception when it is damaged,
// and true otherwise. In each case the tree loaded before is gone, and pointers into it are no
// longer valid.
bool CEXML::LoadFile(const std::string& path) {
    root_.reset();
    Major = Minor = 0;
    std::optional<std::string> text = readOldFile(path, 256000);
    if (!text) return false;
    try {
        BracketReader<ExmlDialect> reader(*text, [this] { return GetRoot(); });
        reader.readHeader(Major, Minor);
        reader.readBody();
    } catch (...) {
        // A half-read tree is dropped, so after an exception GetRoot starts again with an empty
        // root.
        root_.reset();
        throw;
    }
    // A file with a header and no further tags never asked for the root, so it is made here.
    GetRoot();
    return true;
}

// ---- MItem, MNode, CXML -------------------------------------------------------------------------

MItem::MItem(const std::vector<std::string>& extraFields) : Id(++xmlCounter) {
    // The three fixed fields come first, so an extra field starts at index 3 and Name is at index
    // 0, on which SetValue relies.
    fieldNames_ = {"Name", "Number", "Company"};
    fieldNames_.insert(fieldNames_.end(), extraFields.begin(), extraFields.end());
    values_.resize(fieldNames_.size());
}

std::string MItem::GetValue(std::string_view fieldName) const {
    for (std::size_t i = 0; i < fieldNames_.size(); ++i)
        if (fieldNames_[i] == fieldName) return values_[i];
    return "0";
}

bool MItem::SetValue(std::string_view fieldName, std::string value) {
    for (std::size_t i = 0; i < fieldNames_.size(); ++i)
        if (fieldNames_[i] == fieldName) return SetValue(static_cast<int>(i), std::move(value));
    return false;
}

bool MItem::SetValue(int index, std::string value) {
    if (index < 0 || index >= FieldCount()) return false;
    // Field 0 and the Name member hold the same text, so setting the field updates both. The copy
    // has to be made before the value is moved away below.
    if (index == 0) Name = value;
    values_[static_cast<std::size_t>(index)] = std::move(value);
    return true;
}

std::string MItem::FieldName(int index) const {
    return index >= 0 && index < FieldCount() ? fieldNames_[static_cast<std::size_t>(index)] : "";
}

// The extra fields are kept on their own for the children. Passing on the full list would make the
// constructor add the three fixed names a second time.
MNode::MNode(const std::vector<std::string>& extraFields, MNode* parent)
    : MItem(extraFields), extraFields_(extraFields), parent_(parent) {}

MNode* MNode::AddChild() {
    children_.push_back(std::make_unique<MNode>(extraFields_, this));
    return children_.back().get();
}

MItem* MNode::AddItem() {
    items_.push_back(std::make_unique<MItem>(extraFields_));
    return items_.back().get();
}

MNode* MNode::Child(int index) const {
    return index >= 0 && index < ChildCount() ? children_[static_cast<std::size_t>(index)].get()
                                              : nullptr;
}

MItem* MNode::Item(int index) const {
    return index >= 0 && index < ItemCount() ? items_[static_cast<std::size_t>(index)].get()
                                             : nullptr;
}

CXML::CXML() = default;
CXML::~CXML() = default;

void CXML::AddField(std::string name) {
    fields_.push_back(std::move(name));
}

// Made at the first request, like the other tree's root, but its id comes from the same counter as
// those of its nodes and items.
MNode* CXML::GetRoot() {
    if (!root_) {
        root_ = std::make_unique<MNode>(fields_, nullptr);
        root_->Name = "Root";
    }
    return root_.get();
}

// Has the same three outcomes as CEXML's LoadFile, and here too the old tree is dropped before the
// file is opened.
bool CXML::LoadFile(const std::string& path) {
    root_.reset();
    Major = Minor = 0;
    // Nothing is read when the size is reported as 0, so such a file fails in readHeader with an
    // exception.
    std::optional<std::string> text = readOldFile(path, 0);
    if (!text) return false;
    try {
        BracketReader<XmlDialect> reader(*text, [this] { return GetRoot(); });
        reader.readHeader(Major, Minor);
        reader.readBody();
    } catch (...) {
        root_.reset();
        throw;
    }
    GetRoot();
    return true;
}
