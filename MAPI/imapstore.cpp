/*
 * Keeps one libetpan session to an IMAP server and answers folder, message and search requests
 * through it. A request first passes ready(), which logs in anew when the session was marked as
 * dropped, and the result of its network calls passes checked(), which sets that mark. Requests
 * about a folder's messages go through examine(), because the selected folder is session state
 * that a new login or another request changes. Envelopes stay in cache_ per folder, tied to its
 * UIDVALIDITY. The same number is part of every message id, so an id from before a renumbering is
 * recognised.
 */
#include "MAPI/imapstore.h"

#include "MAPI/mimetext.h"
#include "MAPI/textfold.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <libetpan/libetpan.h>

#include <algorithm>
#include <strings.h>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// libetpan has three success codes: the two others tell how a greeting left the session, logged in
// already or not. Comparing with MAILIMAP_NO_ERROR alone would turn a good connect into a failure.
bool ok(int r) {
    return r == MAILIMAP_NO_ERROR || r == MAILIMAP_NO_ERROR_AUTHENTICATED ||
           r == MAILIMAP_NO_ERROR_NON_AUTHENTICATED;
}

// The sizes are compared first, so texts of different length never reach the folding. Two
// spellings that fold alike but differ in bytes count as different.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

// Checks the server's certificate chain against the system's trust (and the account's CA
// file) and the host name.
bool verifyPeer(mailstream* stream, const std::string& host, const std::string& caFile,
                std::string& reason) {
    // The chain is a copy that belongs to this function, so it is freed on the early return here
    // and again after the loop below.
    carray* chain = mailstream_get_certificate_chain(stream);
    if (!chain || carray_count(chain) == 0) {
        if (chain) mailstream_certificate_chain_free(chain);
        reason = "The server " + host + " showed no certificate";
        return false;
    }
    // Holds only certificates that were imported, in the server's order with its own certificate
    // first. One that fails to import is released on the spot, and the loop at the end releases
    // the rest.
    std::vector<gnutls_x509_crt_t> certs;
    bool good = true;
    for (unsigned i = 0; i < carray_count(chain); ++i) {
        auto* der = static_cast<MMAPString*>(carray_get(chain, i));
        gnutls_x509_crt_t crt;
        if (gnutls_x509_crt_init(&crt) < 0) {
            good = false;
            break;
        }
        gnutls_datum_t datum{reinterpret_cast<unsigned char*>(der->str), unsigned(der->len)};
        if (gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER) < 0) {
            gnutls_x509_crt_deinit(crt);
            good = false;
            break;
        }
        certs.push_back(crt);
    }
    mailstream_certificate_chain_free(chain);
    // Filled by the verification with one bit per problem found; 0 means none.
    unsigned status = 0;
    if (good) {
        gnutls_x509_trust_list_t trust;
        gnutls_x509_trust_list_init(&trust, 0);
        gnutls_x509_trust_list_add_system_trust(trust, 0, 0);
        // The call returns how many certificates it added, so 0, a file without a single one, is
        // refused like a read error. A CA file adds to the system's trust and does not replace it.
        if (!caFile.empty() && gnutls_x509_trust_list_add_trust_file(
                                   trust, caFile.c_str(), nullptr, GNUTLS_X509_FMT_PEM, 0, 0) <= 0) {
            reason = "The certificates of " + caFile + " cannot be read";
            good = false;
        }
        if (good) {
            // A size of 0 tells GnuTLS that the text ends with a null. The first entry demands
            // that the certificate names this host, the second that it is meant for a TLS server;
            // without the first, a valid certificate of some other host would pass.
            gnutls_typed_vdata_st data[2] = {
                {GNUTLS_DT_DNS_HOSTNAME,
                 reinterpret_cast<unsigned char*>(const_cast<char*>(host.c_str())), 0},
                {GNUTLS_DT_KEY_PURPOSE_OID,
                 reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER)),
                 0}};
            // Two results count: a negative return means the check could not be carried out, a
            // status other than 0 that it ran and refused the chain. Only 0 in both lets the login
            // go on.
            if (gnutls_x509_trust_list_verify_crt2(trust, certs.data(), unsigned(certs.size()),
                                                   data, 2, 0, &status, nullptr) < 0 ||
                status != 0) {
                gnutls_datum_t text{};
                std::string why = "not trusted";
                if (status &&
                    gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text,
                                                                 0) == 0) {
                    // GnuTLS allocated this text, so it is copied and then released with
                    // gnutls_free.
                    why = reinterpret_cast<char*>(text.data);
                    gnutls_free(text.data);
                }
                reason = "The certificate of " + host + " is refused: " + why;
                good = false;
            }
        }
        // The 1 also releases the authorities loaded into the list. The server's own certificates
        // were only lent to the verification and are released separately below.
        gnutls_x509_trust_list_deinit(trust, 1);
    } else if (reason.empty()) {
        reason = "The certificate of " + host + " cannot be read";
    }
    for (auto crt : certs) gnutls_x509_crt_deinit(crt);
    return good;
}

// Turns an IMAP arrival time into seconds since 1970 UTC: the fields are first read as if they
// were UTC, then the zone is taken off. 12:00 +0130 has zone 130, so the offset is 1 * 3600 + 30 *
// 60 = 5400 and the result is 10:30 UTC. For -0500 the offset is -18000, and taking it off adds
// five hours. No date gives 0.
std::int64_t internalDateSeconds(const mailimap_date_time* dt) {
    if (!dt) return 0;
    std::tm tm{};
    tm.tm_year = dt->dt_year - 1900;
    tm.tm_mon = dt->dt_month - 1;
    tm.tm_mday = dt->dt_day;
    tm.tm_hour = dt->dt_hour;
    tm.tm_min = dt->dt_min;
    tm.tm_sec = dt->dt_sec;
    // timegm reads the fields as UTC; mktime would mix in the time zone of this machine.
    const std::int64_t utc = std::int64_t(::timegm(&tm));
    const int zone = dt->dt_zone; // +HHMM as a number
    const int sign = zone < 0 ? -1 : 1;
    const int magnitude = zone < 0 ? -zone : zone;
    const int offset = sign * ((magnitude / 100) * 3600 + (magnitude % 100) * 60);
    return utc - offset;
}

// True when the structure holds a text/plain part that is no attachment, the part a reader
// gets as the body (else the body is HTML turned into text, which the server's search does not
// see as a reader does).
bool hasPlainText(const mailimap_body* body) {
    if (!body) return false;
    // A multipart holds text when a part at any depth does, so the search goes down and stops at
    // the first hit.
    if (body->bd_type == MAILIMAP_BODY_MPART) {
        if (!body->bd_data.bd_body_mpart) return false;
        for (clistiter* it = clist_begin(body->bd_data.bd_body_mpart->bd_list); it;
             it = clist_next(it))
            if (hasPlainText(static_cast<mailimap_body*>(clist_content(it)))) return true;
        return false;
    }
    const mailimap_body_type_1part* part = body->bd_data.bd_body_1part;
    // Anything but a text part ends here, an attached message included, so the plain text inside a
    // forwarded mail does not count as this mail's body.
    if (!part || part->bd_type != MAILIMAP_BODY_TYPE_1PART_TEXT || !part->bd_data.bd_type_text)
        return false;
    if (strcasecmp(part->bd_data.bd_type_text->bd_media_text, "plain") != 0) return false;
    const auto* ext = part->bd_ext_1part;
    // A part without a disposition, or with another one such as "inline", counts as body text.
    return !(ext && ext->bd_disposition && ext->bd_disposition->dsp_type &&
             strcasecmp(ext->bd_disposition->dsp_type, "attachment") == 0);
}

// The parts of one FETCH answer.
struct Fetched {
    // Stays false when the answer has no BODYSTRUCTURE; plainText then keeps its default and says
    // nothing about the message.
    bool hasStructure = false;
    bool plainText = true;
    // 0 stands for an answer without a UID, as IMAP gives no message that number. Callers pass
    // such answers over.
    std::uint32_t uid = 0;
    bool seen = false;
    bool hasFlags = false;
    std::int64_t internalDate = 0;
    // The header fields when listing, the whole message when reading, depending on what the caller
    // asked for.
    std::string section;
};

// Collects the items of one answer in whatever order the server sent them. Items the server left
// out keep the defaults of Fetched, so the caller has to check uid before using the rest. The
// texts are copied, and the result stays valid after the answer is freed.
Fetched readFetch(mailimap_msg_att* att) {
    Fetched f;
    for (clistiter* it = clist_begin(att->att_list); it; it = clist_next(it)) {
        auto* item = static_cast<mailimap_msg_att_item*>(clist_content(it));
        if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC) {
            f.hasFlags = true;
            clist* flags = item->att_data.att_dyn->att_list;
            // A message without flags may come with no list at all; seen then stays false, which
            // makes it unread.
            if (!flags) continue;
            for (clistiter* fi = clist_begin(flags); fi; fi = clist_next(fi)) {
                auto* flag = static_cast<mailimap_flag_fetch*>(clist_content(fi));
                if (flag->fl_type == MAILIMAP_FLAG_FETCH_OTHER && flag->fl_flag &&
                    flag->fl_flag->fl_type == MAILIMAP_FLAG_SEEN)
                    f.seen = true;
            }
        } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC) {
            mailimap_msg_att_static* s = item->att_data.att_static;
            switch (s->att_type) {
            case MAILIMAP_MSG_ATT_UID: f.uid = s->att_data.att_uid; break;
            case MAILIMAP_MSG_ATT_BODYSTRUCTURE:
                f.hasStructure = true;
                f.plainText = hasPlainText(s->att_data.att_bodystructure);
                break;
            case MAILIMAP_MSG_ATT_INTERNALDATE:
                f.internalDate = internalDateSeconds(s->att_data.att_internal_date);
                break;
            case MAILIMAP_MSG_ATT_BODY_SECTION:
                // Copied by its length and not up to a null, so a message with null bytes inside
                // is kept whole.
                if (s->att_data.att_body_section && s->att_data.att_body_section->sec_body_part)
                    f.section.assign(s->att_data.att_body_section->sec_body_part,
                                     s->att_data.att_body_section->sec_length);
                break;
            default: break;
            }
        }
    }
    return f;
}

// Frees a fetch answer on every way out of the function that holds it, early error returns
// included. It stays empty when the fetch delivered no list.
struct FetchList {
    clist* list = nullptr;
    ~FetchList() {
        if (list) mailimap_fetch_list_free(list);
    }
};

// The extension flags of one LIST answer, without their backslash and folded.
std::vector<std::string> listFlags(const mailimap_mailbox_list* mb) {
    // Example: the server's "\Sent" loses its backslash and is folded, which lets readFolders look
    // for plain "sent" and "trash".
    std::vector<std::string> flags;
    if (!mb->mb_flag || !mb->mb_flag->mbf_oflags) return flags;
    for (clistiter* fi = clist_begin(mb->mb_flag->mbf_oflags); fi; fi = clist_next(fi)) {
        auto* of = static_cast<mailimap_mbx_list_oflag*>(clist_content(fi));
        if (of->of_type == MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT && of->of_flag_ext) {
            std::string f = of->of_flag_ext;
            if (!f.empty() && f[0] == '\\') f.erase(0, 1);
            flags.push_back(FoldCase(f));
        }
    }
    return flags;
}

// Builds the id the rest of the program holds for a message: UID 42 under UIDVALIDITY 7 is "7:42".
// readMessage takes it apart again at the colon, so both must change together.
std::string messageId(std::uint32_t validity, std::uint32_t uid) {
    return std::to_string(validity) + ":" + std::to_string(uid);
}

} // namespace

// Checks the security setting before any connection is made. The comparison is exact, so the
// setting must arrive in lower case, as LoadMailAccount folds it. When the login fails, the
// half-made store is destroyed on return, and its destructor releases the session without a
// logout.
std::unique_ptr<ImapStore> ImapStore::Open(const StoreLocation& location,
                                           const MailAccount& account, std::string& reason,
                                           int timeoutSeconds) {
    const std::string& security = account.security;
    if (security != "tls" && security != "starttls" && security != "none") {
        reason = "The account's Security \"" + security + "\" is none of starttls, tls, none";
        return nullptr;
    }
    // This is the only place that stops a password from going out in clear text with "none";
    // connectAndLogin relies on it and does not ask again.
    if (security == "none" && !IsLoopbackStoreHost(location.host) && !account.allowPlainLogin) {
        reason = "A password is sent to " + location.host +
                 " only over TLS: set Security to starttls or tls (or AllowPlainLogin to 1)";
        return nullptr;
    }
    std::unique_ptr<ImapStore> store(new ImapStore);
    store->host_ = location.host;
    store->location_ = location;
    store->account_ = account;
    store->timeoutSeconds_ = timeoutSeconds;
    if (!store->connectAndLogin(reason)) return nullptr;
    return store;
}

// The order of steps matters: connect, switch to TLS, check the certificate, and only then send
// the password. Any failure leaves dropped_ set, so the next request starts from the top with a
// new session.
bool ImapStore::connectAndLogin(std::string& reason) {
    if (imap_) mailimap_free(imap_); // a dropped session: nothing to say goodbye to
    dropped_ = true;                 // until the login below has gone through
    imap_ = mailimap_new(0, nullptr);
    if (!imap_) {
        reason = "Out of memory";
        return false;
    }
    const std::string& security = account_.security;
    // Set before connecting, so that the connect itself is bound by it too.
    mailimap_set_timeout(imap_, time_t(timeoutSeconds_));
    const std::uint16_t port = std::uint16_t(location_.port);
    int r = security == "tls" ? mailimap_ssl_connect(imap_, location_.host.c_str(), port)
                              : mailimap_socket_connect(imap_, location_.host.c_str(), port);
    if (!ok(r)) {
        reason = error("Connecting to", r);
        return false;
    }
    if (security == "starttls") {
        mailimap_capability_data* caps = nullptr;
        // The capabilities are asked for because mailimap_has_extension looks at what the session
        // remembers of them. The returned copy is not needed and is freed at once.
        r = mailimap_capability(imap_, &caps);
        if (caps) mailimap_capability_data_free(caps);
        // Without STARTTLS the login is given up and does not go on unencrypted.
        if (!ok(r) || !mailimap_has_extension(imap_, const_cast<char*>("STARTTLS"))) {
            reason = "The server " + location_.host + " offers no STARTTLS";
            return false;
        }
        r = mailimap_socket_starttls(imap_);
        if (!ok(r)) {
            reason = error("STARTTLS with", r);
            return false;
        }
    }
    // Covers both ways to TLS. The handshake alone does not show who answered, so this has to come
    // before the login.
    if (security != "none" &&
        !verifyPeer(imap_->imap_stream, location_.host, account_.caFile, reason))
        return false;
    r = mailimap_login(imap_, location_.user.c_str(), account_.password.c_str());
    if (!ok(r)) {
        reason = "The server " + location_.host + " refused the login of " + location_.user;
        return false;
    }
    dropped_ = false;
    return true;
}

// Costs nothing while the session stands. After a new login no folder is selected, so callers that
// work on messages use examine(), which calls this first.
bool ImapStore::ready(std::string& reason) {
    if (imap_ && !dropped_) return true;
    return connectAndLogin(reason);
}

// Hands the code back unchanged, so it can wrap a libetpan call directly. A mere refusal by the
// server, such as a folder that does not exist, leaves the session in use. It reads imap_, so it
// may only run after ready() has succeeded.
int ImapStore::checked(int code) {
    // After these the session cannot tell where the server's answers stand.
    if (code == MAILIMAP_ERROR_STREAM || code == MAILIMAP_ERROR_PARSE ||
        code == MAILIMAP_ERROR_FATAL || !imap_->imap_stream ||
        imap_->imap_state == MAILIMAP_STATE_DISCONNECTED)
        dropped_ = true;
    return code;
}

ImapStore::~ImapStore() {
    if (!imap_) return;
    // On a dropped session a logout would wait for an answer that may never come, up to the
    // time-out.
    if (imap_->imap_stream && !dropped_) mailimap_logout(imap_);
    mailimap_free(imap_);
}

// The step is worded so that the host name follows it: "Connecting to" with host "h" and a refused
// connection gives "Connecting to h failed (connection refused)". The server's last response,
// where there is one, is added after a colon.
std::string ImapStore::error(const char* step, int code) const {
    std::string text = std::string(step) + " " + host_ + " failed";
    if (code == MAILIMAP_ERROR_STREAM) text += " (no answer or connection lost)";
    else if (code == MAILIMAP_ERROR_FATAL) text += " (the server closed the connection)";
    else if (code == MAILIMAP_ERROR_CONNECTION_REFUSED) text += " (connection refused)";
    else if (code == MAILIMAP_ERROR_SSL) text += " (TLS failed)";
    else text += " (error " + std::to_string(code) + ")";
    if (imap_ && imap_->imap_response) text += ": " + ValidUtf8(imap_->imap_response);
    return text;
}

// Turns the server's flat list of names into a tree, with the inbox first and the others sorted
// after it, and finds the special folders on the way. A failure leaves both top and special_
// empty.
bool ImapStore::readFolders(std::vector<StoreFolder>& top, std::string& reason) {
    top.clear();
    special_ = {};
    if (!ready(reason)) return false;
    clist* list = nullptr;
    const int r = checked(mailimap_list(imap_, "", "*", &list));
    if (!ok(r)) {
        reason = error("Listing the folders of", r);
        return false;
    }
    struct Raw {
        std::string name;
        char delimiter;
        std::vector<std::string> flags;
    };
    std::vector<Raw> raws;
    for (clistiter* it = clist_begin(list); it; it = clist_next(it)) {
        auto* mb = static_cast<mailimap_mailbox_list*>(clist_content(it));
        if (!mb->mb_name) continue;
        raws.push_back(Raw{mb->mb_name, mb->mb_delimiter, listFlags(mb)});
    }
    // Names and flags were copied into raws, so the server's list can go before the second listing
    // is asked for.
    mailimap_list_result_free(list);
    // A name sorts before every longer name that starts with it, so "A" is handled before "A/B".
    // The order also settles ties: of two folders marked as sent, the first by name is taken.
    std::sort(raws.begin(), raws.end(), [](const Raw& a, const Raw& b) { return a.name < b.name; });
    // Where the server answers the special-use listing, its flags are the ones that count.
    std::map<std::string, std::vector<std::string>> specialUse;
    if (specialUseFlags(specialUse))
        for (Raw& raw : raws) {
            const auto found = specialUse.find(raw.name);
            raw.flags = found == specialUse.end() ? std::vector<std::string>() : found->second;
        }

    // Stands even when the server lists no inbox. Its id becomes the server's own spelling once a
    // plain INBOX turns up below.
    StoreFolder inbox{"INBOX", "Inbox", kFolderMail, {}};
    std::vector<StoreFolder> others;
    std::string sentByName, trashByName;
    auto has = [](const Raw& raw, const char* flag) {
        return std::find(raw.flags.begin(), raw.flags.end(), flag) != raw.flags.end();
    };
    for (const Raw& raw : raws) {
        std::vector<std::string> parts;
        // Splits at the folder delimiter: "A/B/C" with '/' gives A, B and C. A server without a
        // hierarchy names no delimiter, and the name stays in one piece.
        if (raw.delimiter) {
            std::size_t start = 0;
            for (;;) {
                const auto d = raw.name.find(raw.delimiter, start);
                parts.push_back(raw.name.substr(start, d == std::string::npos ? d : d - start));
                if (d == std::string::npos) break;
                start = d + 1;
            }
        } else {
            parts.push_back(raw.name);
        }
        // Names with an empty level, such as "/A", "A/" or "A//B", have no place in the tree and
        // are left out.
        if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); }))
            continue;
        StoreFolder* parent = nullptr;
        std::size_t first = 0;
        // IMAP treats INBOX as the same name in any case. Folders below it hang under the inbox,
        // and the first level is then skipped in the loop.
        if (equalsNoCase(parts[0], "INBOX")) {
            if (parts.size() == 1) {
                inbox.id = raw.name;
                continue;
            }
            parent = &inbox;
            first = 1;
        }
        // Grows into the full server name of each level, which serves as the folder's id. For
        // "INBOX.Work.Old" it starts as "INBOX", then becomes "INBOX.Work" and "INBOX.Work.Old".
        // The ids keep the server's encoding; only the shown name is decoded.
        std::string idSoFar = first ? parts[0] : std::string();
        for (std::size_t i = first; i < parts.size(); ++i) {
            idSoFar += (idSoFar.empty() ? "" : std::string(1, raw.delimiter)) + parts[i];
            const std::string name = DecodeMailboxName(parts[i]);
            parent = &ChildFolder(parent ? parent->children : others, idSoFar, name);
        }
        if (has(raw, "sent") && special_.sent.empty()) special_.sent = raw.name;
        if (has(raw, "trash") && special_.trash.empty()) special_.trash = raw.name;
        // Guessing by name is limited to the top level and the level right under INBOX: "Sent" and
        // "INBOX.Sent" qualify, "Archive/Sent" does not.
        if (parts.size() - first == 1) {
            const std::string& leaf = parts.back();
            if (equalsNoCase(leaf, "Outbox") && special_.outbox.empty()) special_.outbox = raw.name;
            if (equalsNoCase(leaf, "Sent") && sentByName.empty()) sentByName = raw.name;
            if (equalsNoCase(leaf, "Trash") && trashByName.empty()) trashByName = raw.name;
        }
    }
    // A name counts only where no folder carried the flag, whatever the order in which they were
    // listed.
    if (special_.sent.empty()) special_.sent = sentByName;
    if (special_.trash.empty()) special_.trash = trashByName;
    // Has to be read before the inbox is moved into top.
    special_.inbox = inbox.id;

    SortFolderTree(others);
    SortFolderTree(inbox.children);
    top.push_back(std::move(inbox));
    for (auto& f : others) top.push_back(std::move(f));
    return true;
}

// Fills flags by server name. True with an empty map is an answer too: readFolders then clears the
// flags of the plain listing, and the folder names decide.
bool ImapStore::specialUseFlags(std::map<std::string, std::vector<std::string>>& flags) {
    flags.clear();
    // The session may know no capabilities yet after the login; they are asked for once so that
    // the extension test below has something to look at.
    if (!imap_->imap_connection_info || !imap_->imap_connection_info->imap_capability) {
        mailimap_capability_data* caps = nullptr;
        if (!ok(checked(mailimap_capability(imap_, &caps)))) return false;
        if (caps) mailimap_capability_data_free(caps);
    }
    if (!mailimap_has_extension(imap_, const_cast<char*>("SPECIAL-USE"))) return false;
    if (!ok(checked(mailimap_custom_command(imap_, "LIST (SPECIAL-USE) \"\" \"*\""))) ||
        !imap_->imap_response_info || !imap_->imap_response_info->rsp_mailbox_list)
        return false;
    // This list belongs to the session, so it is not freed here and has to be read before the next
    // command replaces it.
    clist* list = imap_->imap_response_info->rsp_mailbox_list;
    for (clistiter* it = clist_begin(list); it; it = clist_next(it)) {
        auto* mb = static_cast<mailimap_mailbox_list*>(clist_content(it));
        if (mb->mb_name) flags[mb->mb_name] = listFlags(mb);
    }
    return true;
}

// Tells what the last readFolders found; before the first one, the ids are still at their
// defaults.
SpecialFolderIds ImapStore::specialFolders() { return special_; }

// Selects a folder for reading only, so nothing done afterwards can change flags on the server.
// Success also promises that imap_selection_info is there, which the callers use unchecked for the
// UIDVALIDITY and the message count.
bool ImapStore::examine(const std::string& mailbox, std::string& reason) {
    if (!ready(reason)) return false;
    const int r = checked(mailimap_examine(imap_, mailbox.c_str()));
    if (!ok(r) || !imap_->imap_selection_info) {
        reason = error(("Opening the folder " + mailbox + " on").c_str(), r);
        return false;
    }
    return true;
}

// Gives the folder's envelopes in rising UID order. The pointers lead into cache_ and stay good
// until a later listing of the same folder drops the message or starts the cache afresh. On
// failure out is empty, while envelopes already fetched stay cached for the next try.
bool ImapStore::listMessages(const std::string& folderId, std::vector<const Envelope*>& out,
                             std::string& reason) {
    out.clear();
    if (!examine(folderId, reason)) return false;
    const std::uint32_t validity = imap_->imap_selection_info->sel_uidvalidity;
    const std::uint32_t exists = imap_->imap_selection_info->sel_exists;
    FolderCache& cache = cache_[folderId];
    // A new UIDVALIDITY means the old UIDs may now name other messages, so nothing cached can be
    // kept, maxUid included.
    if (cache.uidValidity != validity) cache = FolderCache{validity, 0, {}};
    // maxUid is kept on purpose: under one UIDVALIDITY a UID is not given out twice, so later mail
    // is still above it.
    if (exists == 0) {
        cache.byUid.clear();
        return true;
    }
    // Taken before the fetch below fills the cache. With nothing cached, that fetch brings the
    // flags of every message shown, and the second pass is not needed.
    const bool first = cache.byUid.empty();

    // Envelopes of the UIDs not seen yet.
    {
        // 0 as the upper end stands for "*", the last message. With maxUid 40 the range is 41:*,
        // with a new cache 1:*.
        mailimap_set* set = mailimap_set_new_interval(cache.maxUid + 1, 0);
        mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_bodystructure());
        // The list and its strings pass to the section and on to the fetch type, which frees them
        // all. They are copied with strdup because libetpan releases them with free.
        clist* fields = clist_new();
        for (const char* h : {"From", "To", "Cc", "Bcc", "Subject"})
            clist_append(fields, strdup(h));
        mailimap_section* section =
            mailimap_section_new_header_fields(mailimap_header_list_new(fields));
        mailimap_fetch_type_new_fetch_att_list_add(
            type, mailimap_fetch_att_new_body_peek_section(section));
        FetchList result;
        const int r = checked(mailimap_uid_fetch(imap_, set, type, &result.list));
        // The request is released before the result is looked at, so the error return below leaks
        // nothing.
        mailimap_fetch_type_free(type);
        mailimap_set_free(set);
        if (!ok(r)) {
            reason = error("Reading the messages of", r);
            return false;
        }
        for (clistiter* it = clist_begin(result.list); it; it = clist_next(it)) {
            // An answer may also be a flag change the server reports by itself; without a UID it
            // has no place in the cache.
            const Fetched f = readFetch(static_cast<mailimap_msg_att*>(clist_content(it)));
            // "n:*" answers the last message even when its UID is below n.
            if (f.uid == 0 || f.uid <= cache.maxUid) continue;
            Envelope e;
            ParseEnvelope(f.section, e);
            e.id = messageId(validity, f.uid);
            e.delivered = f.internalDate;
            e.unread = !f.seen;
            // A message whose structure is unknown counts as plain text, so bodyCandidates leaves
            // it to the server's search.
            e.plainText = !f.hasStructure || f.plainText;
            cache.byUid[f.uid] = std::move(e);
        }
        // Raised only after the loop, as answers may come in any order. From maxUid 9 with answers
        // 12 and 10, raising it at 12 would throw away 10.
        for (const auto& [uid, e] : cache.byUid) cache.maxUid = std::max(cache.maxUid, uid);
    }

    // The flags of all, which also tells which are gone.
    if (!first) {
        mailimap_set* set = mailimap_set_new_interval(1, 0);
        mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
        FetchList result;
        const int r = checked(mailimap_uid_fetch(imap_, set, type, &result.list));
        mailimap_fetch_type_free(type);
        mailimap_set_free(set);
        if (!ok(r)) {
            reason = error("Reading the flags of", r);
            return false;
        }
        // UID to seen. A cached UID missing here has been removed from the folder, and its
        // envelope goes. maxUid does not shrink with it.
        std::map<std::uint32_t, bool> present;
        for (clistiter* it = clist_begin(result.list); it; it = clist_next(it)) {
            const Fetched f = readFetch(static_cast<mailimap_msg_att*>(clist_content(it)));
            if (f.uid) present[f.uid] = f.seen;
        }
        for (auto it = cache.byUid.begin(); it != cache.byUid.end();) {
            const auto p = present.find(it->first);
            if (p == present.end()) {
                it = cache.byUid.erase(it);
            } else {
                it->second.unread = !p->second;
                ++it;
            }
        }
    }
    out.reserve(cache.byUid.size());
    for (const auto& [uid, e] : cache.byUid) out.push_back(&e);
    return true;
}

// Joins the messages the server finds with those it cannot judge well, so the result names
// candidates that the caller still has to check against the text. A message can appear in it
// twice.
bool ImapStore::bodyCandidates(const std::string& folderId, const std::string& text,
                               std::vector<std::string>& ids, std::string& reason) {
    ids.clear();
    if (!examine(folderId, reason)) return false;
    const std::uint32_t validity = imap_->imap_selection_info->sel_uidvalidity;
    // The key owns the copy of the text and releases it when it is freed.
    mailimap_search_key* key = mailimap_search_key_new_body(strdup(text.c_str()));
    clist* result = nullptr;
    const int r = checked(mailimap_uid_search(imap_, "UTF-8", key, &result));
    mailimap_search_key_free(key);
    if (!ok(r)) {
        reason = error("Searching the messages of", r);
        return false;
    }
    for (clistiter* it = clist_begin(result); it; it = clist_next(it))
        ids.push_back(messageId(validity, *static_cast<std::uint32_t*>(clist_content(it))));
    mailimap_search_result_free(result);
    // Messages read as HTML are checked as a reader sees them (entities decoded, tags out).
    const auto cached = cache_.find(folderId);
    // The HTML messages are known only from an earlier listMessages of this folder. Without one,
    // or after a renumbering, the server's hits stand alone.
    if (cached != cache_.end() && cached->second.uidValidity == validity)
        for (const auto& [uid, e] : cached->second.byUid)
            if (!e.plainText) ids.push_back(e.id);
    return true;
}

// Fetches the whole message as the server holds it. It answers false, with raw empty, for a
// damaged id, an id from before a renumbering, a failed request or a message that is gone; the
// reason is not passed on.
bool ImapStore::readMessage(const std::string& folderId, const std::string& id, std::string& raw) {
    raw.clear();
    const auto colon = id.find(':');
    if (colon == std::string::npos) return false;
    std::uint32_t validity = 0, uid = 0;
    // stoul throws when there is no number to read or it is too large; both count as a damaged id.
    try {
        validity = std::uint32_t(std::stoul(id.substr(0, colon)));
        uid = std::uint32_t(std::stoul(id.substr(colon + 1)));
    } catch (...) {
        return false;
    }
    std::string reason;
    // After a change of UIDVALIDITY the same UID could name another message, so the old id is
    // refused.
    if (!examine(folderId, reason) || imap_->imap_selection_info->sel_uidvalidity != validity)
        return false;
    mailimap_set* set = mailimap_set_new_single(uid);
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    // A null section asks for the whole message, headers included.
    mailimap_fetch_type_new_fetch_att_list_add(
        type, mailimap_fetch_att_new_body_peek_section(mailimap_section_new(nullptr)));
    FetchList result;
    const int r = checked(mailimap_uid_fetch(imap_, set, type, &result.list));
    mailimap_fetch_type_free(type);
    mailimap_set_free(set);
    if (!ok(r)) return false;
    for (clistiter* it = clist_begin(result.list); it; it = clist_next(it)) {
        Fetched f = readFetch(static_cast<mailimap_msg_att*>(clist_content(it)));
        // The answer may also hold news about other messages, so only the UID asked for is taken.
        if (f.uid == uid) {
            raw = std::move(f.section);
            return true;
        }
    }
    return false;
}

bool ImapStore::appendMessage(const std::string& folderId, const std::string& raw,
                              std::string& reason) {
    // True files it as read, and 0 leaves the arrival time to the server.
    return append(folderId, raw, true, 0, reason);
}

// internalDate is in seconds since 1970 UTC. The cache is not touched: the new message shows up at
// the next listMessages, which asks for UIDs above maxUid.
bool ImapStore::append(const std::string& folderId, const std::string& message, bool seen,
                       std::int64_t internalDate, std::string& reason) {
    if (!ready(reason)) return false;
    mailimap_flag_list* flags = mailimap_flag_list_new_empty();
    if (seen) mailimap_flag_list_add(flags, mailimap_flag_new_seen());
    // No time: the server files it as arrived now.
    mailimap_date_time* date = nullptr;
    if (internalDate != 0) {
        std::tm tm{};
        const std::time_t t = std::time_t(internalDate);
        ::gmtime_r(&t, &tm);
        // The fields were made in UTC, so the zone is 0 and internalDateSeconds reads the same
        // moment back.
        date = mailimap_date_time_new(tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                                      tm.tm_min, tm.tm_sec, 0);
    }
    const int r = checked(mailimap_append(imap_, folderId.c_str(), flags, date, message.data(),
                                          message.size()));
    // The append only borrows the flags and the date, so both are released here whether it worked
    // or not.
    mailimap_flag_list_free(flags);
    if (date) mailimap_date_time_free(date);
    if (!ok(r)) {
        reason = error("Appending to", r);
        return false;
    }
    return true;
}

// The name goes to the server as it stands, in the encoded form that readFolders uses as id. The
// tree and the special folders know the new folder only after the next readFolders.
bool ImapStore::create(const std::string& folderId, std::string& reason) {
    if (!ready(reason)) return false;
    const int r = checked(mailimap_create(imap_, folderId.c_str()));
    if (!ok(r)) {
        reason = error(("Creating " + folderId + " on").c_str(), r);
        return false;
    }
    return true;
}
