/*
 * Keeps a tree of nodes, each with named text items and child nodes, and moves it to and from XML
 * files through pugixml. A read goes from the file's bytes to a parsed document, then into a
 * separate node tree that is merged into the root only when complete. A save runs the other way:
 * nodes become a document, then text, then a file that replaces the old one. Reads that find a
 * file damaged record its identity, and later writes through the same CXMLWrap refuse to replace
 * that file while it is unchanged. Parents own their children, and an ownership flag guards nodes
 * passed in by pointer.
 */
#include "foundation/core/xmlwrap.h"

#include "foundation/core/ctstring.h"

#include "foundation/core/log.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/utf8.h"

#include <QDateTime>
#include <pugixml.hpp>

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Deeper nesting than this in a file is taken as damage: no real tree comes near it, and the
// recursive walks must not run out of stack on a hostile file.
constexpr int kMaxDepth = 512;

// Comments, processing instructions and the declaration are dropped; line ends stay as they are
// ("a\r\nb" comes back as written) and a value of blanks is kept.
constexpr unsigned kParseFlags =
    (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;

void logLine(std::string_view text) {
    WriteDebugLine("CXML " + std::string(text));
}

// A name as it may appear in a log line.
std::string printable(std::string_view text) {
    // Cut to 80 bytes, and control bytes become "?", so a name with a line break in it cannot
    // split the log line. Bytes above 0x7F pass unchanged.
    std::string out;
    for (char c : text.substr(0, 80))
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return out;
}

// Writes out only on success. A text that is not a whole number to its last character fails, as
// does one outside the range of int: "12x" and "3000000000" are both refused.
bool parseInt(std::string_view text, int& out) {
    std::string_view s = platform::text::trimView(text);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // from_chars takes no plus sign, so it is removed by hand. The digit check keeps "+-5"
        // from passing as -5.
        if (s.empty() || s.front() < '0' || s.front() > '9') return false;
    }
    if (s.empty()) return false;
    int value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    out = value;
    return true;
}

// "." is the separator we write; "," comes from files written under a decimal-comma locale.
bool parseFloat(std::string_view text, double& out) {
    std::string s(platform::text::trimView(text));
    auto comma = s.find(',');
    if (comma != std::string::npos) {
        // One comma alone is a decimal separator: "1,5" becomes "1.5". With a point or a second
        // comma beside it, as in "1.234,5" or "1,2,3", the meaning is unclear and the text is
        // refused.
        if (s.find('.') != std::string::npos || s.find(',', comma + 1) != std::string::npos)
            return false;
        s[comma] = '.';
    }
    std::string_view v = s;
    if (!v.empty() && v.front() == '+') {
        v.remove_prefix(1);
        if (v.empty() || v.front() == '-' || v.front() == '+') return false;
    }
    if (v.empty()) return false;
    double value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // from_chars also reads "inf" and "nan"; isfinite turns those away, so callers get ordinary
    // numbers only.
    if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// The next code point of UTF-8 text; -1 for a malformed sequence.
long nextCodePoint(std::string_view s, std::size_t& i) {
    char32_t cp = 0;
    // The index moves on only after a good sequence. On -1 it stays where it was, so a caller has
    // to stop there or it would loop forever.
    const std::size_t n = platform::utf8::sequenceAt(s, i, &cp);
    if (n == 0) return -1;
    i += n;
    return long(cp);
}

// The gaps between the ranges are deliberate parts of the XML rule: 0xD7 and 0xF7, the
// multiplication and division signs, are not letters. The -1 of a malformed sequence fails every
// range.
bool isNameStart(long c) {
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

// Digits, "-" and "." are allowed after the first character only: "a1" is a name, "1a" is not.
bool isNameChar(long c) {
    return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// An XML name (XML 1.0) that reading does not take for a node: what AddItem accepts.
bool isItemName(std::string_view name) {
    // "CHILD" is refused because PopChild would read such an item back as a child node. The
    // comparison is exact there too, so "Child" is an ordinary item name.
    if (name.empty() || name == "CHILD") return false;
    std::size_t i = 0;
    bool first = true;
    while (i < name.size()) {
        long c = nextCodePoint(name, i);
        if (c < 0 || !(first ? isNameStart(c) : isNameChar(c))) return false;
        first = false;
    }
    return true;
}

// What the XML reader reads back as one element name: the ASCII part of the name rules, any
// byte above 0x7F. Items read from a file are written back under this rule.
bool isWritableName(std::string_view name) {
    // Looser than isItemName above 0x7F, where no code points are checked. "CHILD" passes here
    // because it is a proper node tag; BuildXML refuses it for items separately.
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = name[i];
        bool ok = c >= 0x80 || c == ':' || c == '_' || (c >= 'A' && c <= 'Z') ||
                  (c >= 'a' && c <= 'z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

// The text of an item element: its own character data, nothing from elements below it.
std::string elementText(const pugi::xml_node& element) {
    // The text can lie in several pieces, split by CDATA sections, dropped comments or nested
    // elements, so they are joined in order: "a<b>x</b>c" gives "ac".
    std::string text;
    for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
    return text;
}

// pugixml hands its output over in chunks, so each call must append and not replace.
struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
};

// Changes the document by putting a declaration in front. Parsing drops the one in a file, so a
// document that Combine has loaded still ends up with exactly one.
std::string serialize(pugi::xml_document& doc) {
    pugi::xml_node declaration = doc.prepend_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    StringWriter writer;
    writer.text.reserve(64 * 1024);
    doc.save(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
    // A member of a local object is not moved on return by itself; without std::move the whole
    // text would be copied.
    return std::move(writer.text);
}

std::string systemError(const char* step, int error) {
    return std::string(step) + ": " + std::strerror(error);
}

// Writes the file through a temporary file beside it, renamed over the old one: a failure at any
// step leaves the old file as it was and no temporary file behind.
bool writeFileReplacing(const std::string& path, const std::string& data, std::string& error) {
    // An empty path or one ending in "/" names no file, so it is refused with a plain reason
    // before the disk is touched.
    if (path.empty() || path.back() == '/') {
        error = "no file name";
        return false;
    }
    // Mode 0600 gives read and write to the owner alone.
    platform::FileWriteResult written = platform::writeFileReplacing(path, data, 0600);
    if (!written) error = systemError(written.step, written.error);
    return bool(written);
}

// Thrown so that PopChild can leave all its levels at once. Being a std::exception, it reaches the
// inner catch of ReadXML, which logs its text and marks the file damaged.
struct DepthExceeded : std::runtime_error {
    DepthExceeded() : std::runtime_error("nesting too deep") {}
};

} // namespace

// The halves of reading and writing that reach into the nodes.
struct XMLTreeIO {
    // What load found. The status starts as Missing, so the paths in load that return without
    // setting it report a missing or empty file. The id is meaningful only when haveId is set.
    struct Loaded {
        XMLReadStatus status = XMLReadStatus::Missing;
        CXMLWrap::FileId id;
        bool haveId = false;
        std::string reason;
        // The file's bytes, which the document is parsed in and points into.
        std::vector<char> data;
        // Declared after the bytes so that it is destroyed before them. The buffer must not be
        // resized or freed while the document is in use.
        pugi::xml_document doc;
    };

    // Device and inode say which file it is, size and time whether it is still in the same state.
    // A file edited or replaced after a failed read therefore normally gets a different id. The
    // time is joined into one number: 2 s and 5 ns give 2000000005.
    static CXMLWrap::FileId idOf(const struct stat& st) {
        CXMLWrap::FileId id;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.size = st.st_size;
        id.modifiedNs =
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return id;
    }

    // Parses a file: no file or 0 bytes is missing; anything there that cannot be read is
    // damaged.
    static void load(const std::string& path, Loaded& result) {
        // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer; the
        // regular-file test below then rejects the pipe. O_CLOEXEC keeps the descriptor out of
        // programs started meanwhile.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            // Saved at once, because later library calls may change errno.
            int e = errno;
            result.reason = systemError("open", e);
            struct stat st {};
            // These two errors mean that nothing is at the path, so a save may create it. With any
            // other error, such as denied permission, something may be there that must not be
            // overwritten.
            if (e != ENOENT && e != ENOTDIR) {
                result.status = XMLReadStatus::Damaged;
                // stat needs no read permission on the file itself, so even a file that cannot be
                // opened can usually be identified and protected.
                if (::stat(path.c_str(), &st) == 0) {
                    result.id = idOf(st);
                    result.haveId = true;
                }
            }
            return;
        }
        struct stat st {};
        // Asks about the open descriptor, not the path, so the id belongs to the very file that is
        // read even if the path is renamed in between.
        if (::fstat(fd, &st) != 0) {
            result.reason = systemError("stat", errno);
            result.status = XMLReadStatus::Damaged;
            ::close(fd);
            return;
        }
        result.id = idOf(st);
        result.haveId = true;
        if (!S_ISREG(st.st_mode)) {
            result.reason = "not a regular file";
            result.status = XMLReadStatus::Damaged;
            ::close(fd);
            return;
        }
        // The status stays Missing: an empty file holds nothing worth protecting and may be saved
        // over.
        if (st.st_size == 0) {
            result.reason = "empty file";
            ::close(fd);
            return;
        }
        std::vector<char>& data = result.data;
        data.assign(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        // read may deliver less than asked, so it is repeated until the size seen by fstat is
        // reached. A signal only means another try, and an early end means the file has shrunk;
        // the buffer is then cut to what arrived.
        while (got < data.size()) {
            ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result.reason = systemError("read", errno);
                result.status = XMLReadStatus::Damaged;
                ::close(fd);
                return;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        data.resize(got);
        if (data.empty()) {
            result.reason = "empty file";
            return;
        }
        // Parses inside the buffer, changing its bytes, and the nodes may point into it
        // afterwards. This is why the bytes are kept in Loaded beside the document.
        pugi::xml_parse_result parsed = result.doc.load_buffer_inplace(
            data.data(), data.size(), kParseFlags, pugi::encoding_auto);
        if (!parsed) {
            result.reason =
                std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset);
            result.status = XMLReadStatus::Damaged;
            return;
        }
        result.status = XMLReadStatus::Loaded;
        return;
    }

    // Reading one element into a node: "CHILD" elements become child nodes, every other element
    // an item; a repeated item name keeps the last value.
    static void PopChild(const pugi::xml_node& element, CTreeNode& node, int depth) {
        // The root element is depth 0, so 512 levels of "CHILD" below it are accepted and the next
        // one throws.
        if (depth > kMaxDepth) throw DepthExceeded();
        node.Tag = element.name();
        for (pugi::xml_node e = element.first_child(); e; e = e.next_sibling()) {
            if (e.type() != pugi::node_element) continue;
            std::string_view name = e.name();
            if (name == "CHILD") {
                // The child is attached before it is filled, so when a deeper level throws,
                // everything built so far is freed with the top node.
                CTreeNode* child = node.appendChild(std::make_unique<CTreeNode>());
                PopChild(e, *child, depth + 1);
            } else if (CTreeItem* item = node.findItem(name)) {
                // The lookup ignores case: "Name" followed by "NAME" gives one item, still called
                // "Name", with the second value.
                item->Value = elementText(e);
            } else {
                node.appendItem(name, elementText(e));
            }
        }
    }

    // Writing a node into its element; false when the tree holds a tag that no element can
    // carry or is nested deeper than reading accepts. Items that cannot be named are left out
    // with a log line.
    static bool BuildXML(const CTreeNode& node, pugi::xml_node element, int depth) {
        // The same limit as in PopChild, so a tree too deep to be read back is never written.
        if (depth > kMaxDepth) {
            logLine("\t!BuildXML nesting too deep");
            return false;
        }
        // A bad tag ends the whole save and not just this branch: false passes up through every
        // level and SaveXML leaves the file alone.
        if (!isWritableName(node.Tag)) {
            logLine("\t!BuildXML bad tag \"" + printable(node.Tag) + "\"");
            return false;
        }
        element.set_name(node.Tag.c_str());
        for (const auto& item : node.items_) {
            // An item with neither name nor value, as NewItem makes it, is skipped silently. A
            // nameless item with a value, or one named "CHILD", is lost data and is logged.
            if (!isWritableName(item->Name) || item->Name == "CHILD") {
                if (!item->Name.empty() || !item->Value.empty())
                    logLine("\t!BuildXML item left out \"" + printable(item->Name) + "\"");
                continue;
            }
            pugi::xml_node e = element.append_child(item->Name.c_str());
            if (!item->Value.empty())
                e.append_child(pugi::node_pcdata).set_value(item->Value.c_str());
        }
        for (const auto& child : node.children_) {
            // Added without a name; the recursive call sets it once the child's tag has passed the
            // check.
            pugi::xml_node e = element.append_child(pugi::node_element);
            // Gives the child element some content even when the node has no items. Reading skips
            // text that stands directly in a node, so the blank never comes back as data.
            e.append_child(pugi::node_pcdata).set_value(" ");
            if (!BuildXML(*child, e, depth + 1)) return false;
        }
        return true;
    }
};

// ---- CTreeItem

int CTreeItem::AsInt() const {
    // Text that is not a whole int gives 0 and is not cut short: "12.5" gives 0, not 12.
    int value = 0;
    return parseInt(Value, value) ? value : 0;
}

double CTreeItem::AsFloat() const {
    // Accepts either decimal sign, so "2,5" gives 2.5; unreadable text gives 0.
    double value = 0;
    return parseFloat(Value, value) ? value : 0.0;
}

// ---- CTreeNode

CTreeNode::~CTreeNode() = default;

// The first match wins, ignoring case. The item returned can be changed although the method is
// const.
CTreeItem* CTreeNode::findItem(std::string_view name) const {
    for (const auto& item : items_)
        if (CTString::EqualsNoCase(item->Name, name)) return item.get();
    return nullptr;
}

// Checks neither the name nor for duplicates; callers do that where it matters. Each item has its
// own allocation, so pointers to items stay valid when the vector grows.
CTreeItem* CTreeNode::appendItem(std::string_view name, std::string_view value) {
    items_.push_back(std::make_unique<CTreeItem>(std::string(name), std::string(value)));
    return items_.back().get();
}

// Sets the parent link and the ownership flag together. Moving the pointer does not move the node,
// so its address stays the same.
CTreeNode* CTreeNode::appendChild(std::unique_ptr<CTreeNode> node) {
    node->parent_ = this;
    node->owned_ = true;
    children_.push_back(std::move(node));
    return children_.back().get();
}

CTreeItem* CTreeNode::GetTagItem(std::string_view name) {
    try {
        return findItem(name);
    } catch (...) {
        logLine("\t!EGetTagItem");
        return nullptr;
    }
}

CTreeItem* CTreeNode::GetItem(int index) {
    if (index < 0 || index >= ItemCount()) return nullptr;
    return items_[static_cast<std::size_t>(index)].get();
}

CTreeItem* CTreeNode::AddItem(std::string_view name, std::string_view value) {
    try {
        // The lookup comes before the name check, so an item read from a file under the looser
        // reading rule can still be changed even if its name could not be added anew.
        if (CTreeItem* item = findItem(name)) {
            item->Value = value;
            return item;
        }
        if (!isItemName(name)) {
            logLine("\t!EAddItem1 not an element name \"" + printable(name) + "\"");
            return nullptr;
        }
    } catch (...) {
        logLine("\t!EAddItem1");
        return nullptr;
    }
    try {
        return appendItem(name, value);
    } catch (...) {
        logLine("\t!EAddItem2");
        return nullptr;
    }
}

bool CTreeNode::SetItem(std::string_view name, std::string_view value) {
    return AddItem(name, value) != nullptr;
}

// Goes round the name check and the duplicate lookup, so each call adds another blank item for the
// caller to fill in. Until it has a valid name, saving leaves it out.
CTreeItem* CTreeNode::NewItem() {
    try {
        return appendItem({}, {});
    } catch (...) {
        logLine("\t!EAddItem2");
        return nullptr;
    }
}

// A missing item and an empty one look the same to the caller; GetTagItem tells them apart.
std::string CTreeNode::GetString(std::string_view name) const {
    CTreeItem* item = findItem(name);
    return item ? item->Value : std::string();
}

int CTreeNode::GetInt(std::string_view name) const {
    CTreeItem* item = findItem(name);
    return item ? item->AsInt() : 0;
}

// Three cases: a missing item gives the default and leaves the tree alone; an empty one gives the
// default and also stores it, so the next save writes it; text that is no int gives 0, not the
// default.
int CTreeNode::GetIntValue(std::string_view name, int defaultValue) {
    try {
        CTreeItem* item = findItem(name);
        if (!item) return defaultValue;
        if (item->Value.empty()) {
            item->Value = std::to_string(defaultValue);
            return defaultValue;
        }
        return item->AsInt();
    } catch (...) {
        logLine("\t!EGetIV");
        return 0;
    }
}

double CTreeNode::GetFloat(std::string_view name) const {
    CTreeItem* item = findItem(name);
    return item ? item->AsFloat() : 0.0;
}

void CTreeNode::ClearItems() {
    items_.clear();
}

CTreeNode* CTreeNode::AddChild() {
    try {
        return appendChild(std::make_unique<CTreeNode>());
    } catch (...) {
        logLine("\t!EAddChild");
        return nullptr;
    }
}

// Puts the node in front of the other children, whereas AddChild appends. On success this node
// owns it and frees it later, so it must come from new.
CTreeNode* CTreeNode::InsertChild(CTreeNode* node) {
    try {
        // A node that still belongs somewhere would be freed twice; one above this node would
        // make a loop.
        if (!node || node->owned_) {
            logLine("\t!EAddChild node is not free");
            return nullptr;
        }
        // The walk starts at this node itself, so inserting a node into itself is refused as well.
        for (const CTreeNode* n = this; n; n = n->parent_)
            if (n == node) {
                logLine("\t!EAddChild node is an ancestor");
                return nullptr;
            }
        children_.insert(children_.begin(), std::unique_ptr<CTreeNode>(node));
        node->parent_ = this;
        node->owned_ = true;
        return node;
    } catch (...) {
        logLine("\t!EAddChild");
        return nullptr;
    }
}

CTreeNode* CTreeNode::GetChild(int index) {
    if (index < 0 || index >= ChildCount()) return nullptr;
    return children_[static_cast<std::size_t>(index)].get();
}

// Hands a direct child back to the caller, who must delete it or insert it again. Clearing the
// ownership flag is what lets InsertChild accept it.
bool CTreeNode::RemoveChild(CTreeNode* node) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (it->get() == node) {
            // Released before the erase, which would otherwise free the node.
            it->release();
            children_.erase(it);
            node->parent_ = nullptr;
            node->owned_ = false;
            return true;
        }
    }
    return false;
}

// Frees the child with everything below it; pointers into that branch are invalid afterwards. Only
// direct children are found.
bool CTreeNode::DeleteChild(CTreeNode* node) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (it->get() == node) {
            children_.erase(it);
            return true;
        }
    }
    return false;
}

void CTreeNode::ClearChildren() {
    children_.clear();
}

// Depth first, this node before its children, so the first match in document order is returned. A
// null argument matches the first node whose UserData is null.
CTreeNode* CTreeNode::FindData(const void* data) {
    if (UserData == data) return this;
    for (const auto& child : children_)
        if (CTreeNode* found = child->FindData(data)) return found;
    return nullptr;
}

// Checks its own children before going deeper. The argument is compared by address only, and a
// node that is not below this one gives null.
CTreeNode* CTreeNode::FindParent(const CTreeNode* node) {
    for (const auto& child : children_)
        if (child.get() == node) return this;
    for (const auto& child : children_)
        if (CTreeNode* found = child->FindParent(node)) return found;
    return nullptr;
}

// ---- CXMLWrap

CXMLWrap::CXMLWrap() : root_(std::make_unique<CTreeNode>()) {
    root_->Tag = "ROOT";
    // Marked as owned because root_ holds it; InsertChild would otherwise accept the root into
    // another tree and it would be freed twice.
    root_->owned_ = true;
}

CXMLWrap::~CXMLWrap() = default;

// Empties the root but keeps the node itself, so a pointer to the root stays valid. Its tag and
// the list of damaged files stay too.
void CXMLWrap::Clear() {
    root_->ClearChildren();
    root_->ClearItems();
}

CTreeNode* CXMLWrap::FindData(const void* data) {
    return root_->FindData(data);
}

CTreeNode* CXMLWrap::FindParent(const CTreeNode* node) {
    return root_->FindParent(node);
}

// The root has no parent, so it cannot be deleted this way and gives false.
bool CXMLWrap::DeleteNode(CTreeNode* node) {
    CTreeNode* parent = FindParent(node);
    return parent && parent->DeleteChild(node);
}

// Compares the file as it is on disk now. Once it has been moved away, replaced or changed, no
// stored id matches and saving is allowed again.
bool CXMLWrap::isDamagedFile(const std::string& path) const {
    if (damaged_.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    FileId id = XMLTreeIO::idOf(st);
    for (const FileId& d : damaged_)
        if (d == id) return true;
    return false;
}

bool CXMLWrap::SaveXML(const std::string& fileName) {
    try {
        std::string path = platform::diskPath(fileName);
        // Tested before anything is built: after a failed read the tree may be empty, and saving
        // it would destroy a file that might still be rescued.
        if (isDamagedFile(path)) {
            logLine("\t!SaveXML refused: " + path + " could not be read and is still there");
            return false;
        }
        pugi::xml_document doc;
        if (!XMLTreeIO::BuildXML(*root_, doc.append_child(pugi::node_element), 0)) return false;
        std::string error;
        if (!writeFileReplacing(path, serialize(doc), error)) {
            logLine("\t!SaveXML " + path + ": " + error);
            return false;
        }
        return true;
    } catch (...) {
        logLine("\t!SaveXML");
        return false;
    }
}

bool CXMLWrap::ReadXML(const std::string& fileName, bool keep) {
    try {
        // The old tree goes first, so with keep unset a failed read leaves an empty tree.
        if (!keep) Clear();
        std::string path = platform::diskPath(fileName);
        XMLTreeIO::Loaded loaded;
        XMLTreeIO::load(path, loaded);
        readStatus_ = loaded.status;
        if (loaded.status != XMLReadStatus::Loaded) {
            if (loaded.status == XMLReadStatus::Damaged) {
                if (loaded.haveId) damaged_.push_back(loaded.id);
                logLine("\t!ReadXML damaged " + path + ": " + loaded.reason);
            }
            return false;
        }
        pugi::xml_node element = loaded.doc.document_element();
        // An element without a name, or called "unnamed", counts as no data when no elements are
        // in it: "<unnamed/>" is Missing, while "<unnamed><A>1</A></unnamed>" is read.
        if (!element.find_child(
                [](const pugi::xml_node& n) { return n.type() == pugi::node_element; }) &&
            (element.name()[0] == '\0' || CTString::EqualsNoCase(element.name(), "unnamed"))) {
            readStatus_ = XMLReadStatus::Missing;
            return false;
        }
        // Built aside first, so a read that fails halfway changes nothing.
        CTreeNode read;
        // This inner try records the file as damaged when the tree cannot be built. The outer
        // catch would leave the status at Loaded and the file unprotected.
        try {
            XMLTreeIO::PopChild(element, read, 0);
        } catch (const std::exception& e) {
            logLine(std::string("\t!PopChild ") + e.what());
            readStatus_ = XMLReadStatus::Damaged;
            if (loaded.haveId) damaged_.push_back(loaded.id);
            return false;
        }
        root_->Tag = read.Tag;
        // With keep set, the file wins for items of the same name and the others stay: A=1, B=2
        // read with B=3, C=4 gives A=1, B=3, C=4.
        for (auto& item : read.items_) {
            if (CTreeItem* existing = root_->findItem(item->Name))
                existing->Value = std::move(item->Value);
            else
                root_->items_.push_back(std::move(item));
        }
        // Children are appended after the existing ones and never matched with them. appendChild
        // also turns their parent link from the local node to the root.
        for (auto& child : read.children_)
            root_->appendChild(std::move(child));
        read.items_.clear();
        read.children_.clear();
        return true;
    } catch (...) {
        logLine("\t!ReadXML");
        return false;
    }
}

// Adds an element of the second file to the end of the first file's root element and writes the
// first file back. It works on the parsed documents; the tree in memory is cleared and not filled
// with the result. The second file is only read.
bool CXMLWrap::Combine(const std::string& fileName, const std::string& otherFileName,
                       const std::string& /*text*/) {
    try {
        Clear();
        std::string path = platform::diskPath(fileName);
        std::string otherPath = platform::diskPath(otherFileName);
        XMLTreeIO::Loaded first, second;
        XMLTreeIO::load(path, first);
        if (first.status != XMLReadStatus::Loaded) {
            logLine("\t!Combine " + path + ": " + first.reason);
            return false;
        }
        XMLTreeIO::load(otherPath, second);
        if (second.status != XMLReadStatus::Loaded) {
            logLine("\t!Combine " + otherPath + ": " + second.reason);
            return false;
        }
        pugi::xml_node added = second.doc.document_element();
        // With a "ROOT" element on top, just the first element inside it is taken:
        // "<ROOT><A/><B/></ROOT>" adds A. Any other top element is added whole.
        if (std::string_view(added.name()) == "ROOT")
            added = added.find_child(
                [](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
        if (!added || !first.doc.document_element().append_copy(added)) {
            logLine("\t!Combine nothing to add from " + otherPath);
            return false;
        }
        // The file has parsed here, but an earlier ReadXML may have marked it as damaged for
        // nesting too deep, which parsing alone does not notice.
        if (isDamagedFile(path)) {
            logLine("\t!Combine refused: " + path + " could not be read and is still there");
            return false;
        }
        std::string error;
        if (!writeFileReplacing(path, serialize(first.doc), error)) {
            logLine("\t!Combine " + path + ": " + error);
            return false;
        }
        return true;
    } catch (...) {
        logLine("\t!Combine");
        return false;
    }
}

// Frees the path for a new file by renaming the damaged one beside it, with the local time in its
// name. Returns the new name, or an empty string when the rename fails; the file is then still in
// place and the object that marked it goes on refusing to save over it.
std::string MoveDamagedFileAside(const std::string& fileName, const std::string& what) {
    const QDateTime now = platform::clock().localDateTime();
    const std::string aside = fileName + ".bad-" + now.toString("yyyyMMdd-HHmmss").toStdString();
    if (std::rename(platform::diskPath(fileName).c_str(), platform::diskPath(aside).c_str()) == 0) {
        WriteDebugLine("OTHR:Damaged " + what + " file moved to " + aside);
        return aside;
    }
    WriteDebugLine("OTHR:Damaged " + what + " file could not be moved aside: " + fileName);
    return {};
}
