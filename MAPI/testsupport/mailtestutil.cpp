/*
 * Builds the mail that the back-end tests run against: account values in the user registry,
 * Maildir directories on disk, and message files with chosen flags and times. TableMessages
 * supplies the messages, while SearchTable and DaysTable give the subjects each search must
 * return, so a change to one usually needs a change to the others. MakeMaildir has to run before
 * Deliver, which creates no directories itself.
 */
#include "MAPI/testsupport/mailtestutil.h"

#include "foundation/core/datetime.h"
#include "platform/registry.h"

#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <memory>

namespace reg = platform::registry;

void WriteAccount(const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& values) {
    const std::string key = std::string(kMailAccountsKey) + "\\" + name;
    // The key is created on its own first, so an account with an empty value list still gets its
    // key.
    reg::createKey(reg::Root::User, key);
    for (const auto& [k, v] : values)
        reg::writeValue(reg::Root::User, key, k, reg::Value{reg::Kind::String, v});
}

void SetDefaultAccount(const std::string& name) {
    // The default is a value on the accounts key itself, next to the account subkeys. The name is
    // not checked against them, so the order of this call and WriteAccount is free.
    reg::writeValue(reg::Root::User, kMailAccountsKey, "Default",
                    reg::Value{reg::Kind::String, name});
}

namespace {
// mkdir makes one level at a time, so the parent of dir must exist and dir must come before its
// three children. A directory already there stays as it is.
void makeDirs(const std::string& dir) {
    ::mkdir(dir.c_str(), 0700);
    for (const char* sub : {"cur", "new", "tmp"}) ::mkdir((dir + "/" + sub).c_str(), 0700);
}
} // namespace

void MakeMaildir(const std::string& root, const std::vector<std::string>& folders) {
    makeDirs(root);
    // Folders lie flat beside each other under the root: "A.B" becomes root/.A.B, and its parent
    // "A" exists only if it is listed too.
    for (const auto& f : folders) makeDirs(root + "/." + f);
}

std::string Deliver(const std::string& folderDir, const std::string& unique,
                    const std::string& message, bool seen, std::int64_t mtime, bool inCur) {
    // The seen flag lives in the ":2," suffix, which only names in cur/ get, so a seen message
    // cannot go to new/. For the name x, seen gives cur/x:2,S, inCur alone gives cur/x:2, and
    // neither gives new/x.
    const bool cur = seen || inCur;
    const std::string path =
        folderDir + (cur ? "/cur/" : "/new/") + unique + (cur ? (seen ? ":2,S" : ":2,") : "");
    // The temporary stream is closed at the end of this statement, before utime runs; a write
    // still pending after utime would replace the chosen time with the current one.
    std::ofstream(path, std::ios::binary) << message;
    struct utimbuf times {
        time_t(mtime), time_t(mtime)
    };
    ::utime(path.c_str(), &times);
    return path;
}

std::vector<TableMessage> TableMessages() {
    const std::int64_t midnight = TDateTime::Now().DateOnly().ToUnixSeconds();
    const std::int64_t day = 86400;
    std::vector<TableMessage> out;
    // One hour into today by its delivery time, whatever its fixed Date header says, so even a
    // span of 0 days includes it.
    out.push_back({"1700000001.M1P1.test", "Quarterly report",
                   "From: Anna Berg <anna@example.com>\n"
                   "To: Bob Stone <bob@example.org>\n"
                   "Subject: Quarterly report\n"
                   "Date: Mon, 5 Jan 2026 01:00:00 +0000\n"
                   "Message-ID: <m1@test>\n"
                   "MIME-Version: 1.0\n"
                   "Content-Type: text/plain; charset=utf-8\n"
                   "\n"
                   "The numbers are ready.\n",
                   false, midnight + 3600});
    // One second before midnight puts this message outside a span of 0 days and inside a span of
    // 1. The subject literal is split before the "e" because the escape \x9F would otherwise take
    // that hex digit in.
    out.push_back({"1700000002.M2P2.test", "\xC3\x84rger mit Stra\xC3\x9F" "e",
                   "From: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <jm@example.de>\n"
                   "To: anna@example.com\n"
                   "Subject: =?ISO-8859-1?Q?=C4rger_mit_Stra=DFe?=\n"
                   "Message-ID: <m2@test>\n"
                   "MIME-Version: 1.0\n"
                   "Content-Type: text/plain; charset=iso-8859-1\n"
                   "Content-Transfer-Encoding: quoted-printable\n"
                   "\n"
                   "Gr=FC=DFe aus M=FCnchen.\n",
                   true, midnight - 1});
    // Exactly seven days before midnight, which tests that the far edge of a 7-day span is
    // included. The body checks that entities are decoded and that script text is not searched.
    out.push_back({"1700000003.M3P3.test", "Offers",
                   "From: news@shop.example\n"
                   "To: Bob Stone <bob@example.org>\n"
                   "Subject: Offers\n"
                   "Message-ID: <m3@test>\n"
                   "MIME-Version: 1.0\n"
                   "Content-Type: text/html; charset=utf-8\n"
                   "\n"
                   "<html><head><title>Shop</title><style>p { color: red }</style></head>"
                   "<body><p>Caf&eacute; <b>deals</b> &amp; more</p>"
                   "<script>var secret = 1;</script></body></html>\n",
                   true, midnight - 7 * day});
    // Noon of the eighth day back, seven and a half days before midnight: too old for a span of 7,
    // inside a span of 8. SearchTable expects words of the plain part to match and words of the
    // HTML part not to.
    out.push_back({"1700000004.M4P4.test", "Meeting",
                   "From: Carl <carl@x.org>\n"
                   "To: Dora <dora@y.org>\n"
                   "Cc: Eve <eve@z.org>\n"
                   "Subject: Meeting\n"
                   "Message-ID: <m4@test>\n"
                   "MIME-Version: 1.0\n"
                   "Content-Type: multipart/alternative; boundary=\"b1\"\n"
                   "\n"
                   "--b1\n"
                   "Content-Type: text/plain; charset=utf-8\n"
                   "Content-Transfer-Encoding: base64\n"
                   "\n"
                   "UGxhaW4gcGFydCBoZXJlLgo=\n"
                   "--b1\n"
                   "Content-Type: text/html; charset=utf-8\n"
                   "\n"
                   "<p>HTML part only words</p>\n"
                   "--b1--\n",
                   false, midnight - 8 * day + 12 * 3600});
    return out;
}

// Expected subjects run from the oldest delivery to the newest, the reverse of the order in which
// TableMessages pushes them. "STRASSE" has to find the sharp s, which case folding turns into
// "ss". The rows with types 99 and 0 expect all four messages, whatever their text.
std::vector<SearchCase> SearchTable() {
    const std::string aerger = "\xC3\x84rger mit Stra\xC3\x9F" "e";
    return {
        {1, "", {"Meeting", "Quarterly report"}},
        {2, "anna", {"Quarterly report"}},
        {2, "M\xC3\x9CLLER", {aerger}},
        {2, "example.de", {aerger}},
        {4, "bob", {"Offers", "Quarterly report"}},
        {4, "dora", {"Meeting"}},
        {8, "STRASSE", {aerger}},
        {8, "report", {"Quarterly report"}},
        {16, "caf\xC3\xA9", {"Offers"}},
        {16, "secret", {}},
        {16, "plain part", {"Meeting"}},
        {16, "html part only", {}},
        {16, "gr\xC3\xBC\xC3\x9F" "e", {aerger}},
        {99, "", {"Meeting", "Offers", aerger, "Quarterly report"}},
        {0, "whatever", {"Meeting", "Offers", aerger, "Quarterly report"}},
    };
}

// The text is a number of days counted back from midnight: "1" reaches the message at midnight - 1
// but not the one at midnight - 7 days. The rows also require "x" to act like "0" and the leading
// blank in " 7" to be ignored.
std::vector<SearchCase> DaysTable() {
    const std::string aerger = "\xC3\x84rger mit Stra\xC3\x9F" "e";
    return {
        {32, "0", {"Quarterly report"}},
        {32, "x", {"Quarterly report"}},
        {32, "1", {aerger, "Quarterly report"}},
        {32, " 7", {"Offers", aerger, "Quarterly report"}},
        {32, "8", {"Meeting", "Offers", aerger, "Quarterly report"}},
    };
}

std::vector<std::string> Subjects(CMAPIMessages* list) {
    std::unique_ptr<CMAPIMessages> owned(list);
    if (!list) return {"<none>"};
    std::vector<std::string> out;
    for (int i = 0; i < list->Count(); ++i) out.push_back(list->Get(i)->Subject);
    return out;
}

std::string Joined(const std::vector<std::string>& v) {
    std::string out;
    // The separator is added once out holds text: "a" and "b" give "a | b", and empty strings at
    // the front leave no trace.
    for (const auto& s : v) out += (out.empty() ? "" : " | ") + s;
    return out;
}
