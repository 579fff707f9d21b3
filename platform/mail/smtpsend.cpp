/*
 * Turns an SmtpMail into MIME text and hands that text to an SMTP server. SendSmtpMail drives the
 * work: it checks that a server and a recipient are given, has BuildMessage render the whole
 * message into a string, then lets libcurl pull that string through readUpload while it talks to
 * the server. The message and the envelope are filled separately, so an address can receive the
 * mail without appearing in its headers. Both functions run initLibraries first, since GMime and
 * libcurl need their global set-up before other calls. Failures come back as false with a text in
 * error.
 */
#include "platform/mail/smtpsend.h"

#include <curl/curl.h>
#include <gmime/gmime.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <vector>

namespace {

// Both entry points call this, possibly from different threads; call_once lets one caller do the
// set-up while the others wait until it is finished.
void initLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_mime_init();
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes what follows the last dot of the file name, so "a.tar.gz" gives "gz" and a dot in a folder
// name does not count. Only A to Z are lowered, which keeps the result independent of the locale.
std::string lowerExtension(const std::string& path) {
    const std::string name = baseName(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// The type is chosen by extension alone; the file's content is not looked at. An unlisted or
// absent extension falls to application/octet-stream.
std::pair<const char*, const char*> contentType(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext == "mp3") return {"audio", "mpeg"};
    if (ext == "wav") return {"audio", "wav"};
    if (ext == "tif" || ext == "tiff") return {"image", "tiff"};
    if (ext == "txt") return {"text", "plain"};
    return {"application", "octet-stream"};
}

// A string_view-like reader for the upload.
struct Upload {
    // Borrowed: the string must stay alive and unchanged until the transfer has ended.
    const std::string* data;
    std::size_t offset = 0;
};

// libcurl's read callback. It copies at most size * count bytes and moves the offset on; once
// everything is handed out it returns 0, which libcurl takes as the end of the data. With 100
// bytes left and room for 64, the calls return 64, 36 and 0.
size_t readUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    const std::size_t left = up->data->size() - up->offset;
    const std::size_t n = std::min(left, size * count);
    std::memcpy(buffer, up->data->data() + up->offset, n);
    up->offset += n;
    return n;
}

bool readable(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

} // namespace

// Replaces byte for byte, so the length stays the same: "A\r\nB" becomes "A", two blanks, "B". A
// line break therefore cannot start a header of its own. The cast to unsigned keeps UTF-8 bytes
// from 0x80 up out of the test; as signed chars they would be negative and get blanked.
std::string HeaderText(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "localhost.") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    std::string h = host;
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Builds the GMime tree from the inside out: text part, optional multipart around it, message on
// top. GMime containers take their own reference to what is added, so each local reference is
// dropped right after the hand-over. The bcc addresses are not written here. On failure message is
// left untouched.
bool BuildMessage(const SmtpMail& mail, std::string& message, std::string& error) {
    initLibraries();
    GMimeMessage* msg = g_mime_message_new(TRUE);
    const std::string from = HeaderText(mail.from);
    // The display name is the part before the "@", at most 512 bytes. Without an "@" find gives
    // npos, and the limit of 512 applies to the whole text.
    const std::string fromName = from.substr(0, std::min<std::size_t>(from.find('@'), 512));
    g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_FROM, fromName.c_str(), from.c_str());
    g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_SENDER, fromName.c_str(), from.c_str());
    for (const auto& a : mail.replyTo)
        g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_REPLY_TO, nullptr,
                                   HeaderText(a).c_str());
    for (const auto& a : mail.to)
        g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_TO, nullptr, HeaderText(a).c_str());
    g_mime_message_set_subject(msg, HeaderText(mail.subject).c_str(), "utf-8");
    GDateTime* date = g_date_time_new_from_unix_local(mail.date);
    g_mime_message_set_date(msg, date);
    g_date_time_unref(date);

    // The text goes as the UTF-8 it is: g_mime_text_part_set_text would turn it into Latin-1
    // where it fits, under a label that no longer says so.
    GMimeTextPart* text = g_mime_text_part_new_with_subtype("plain");
    GMimeStream* body = g_mime_stream_mem_new_with_buffer(mail.body.data(), mail.body.size());
    GMimeDataWrapper* bodyContent =
        g_mime_data_wrapper_new_with_stream(body, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(GMIME_PART(text), bodyContent);
    g_object_unref(bodyContent);
    g_object_unref(body);
    g_mime_text_part_set_charset(text, "utf-8");

    if (mail.highImportance) {
        GMimeObject* head = GMIME_OBJECT(msg);
        g_mime_object_set_header(head, "X-Priority", "1", nullptr);
        g_mime_object_set_header(head, "Importance", "high", nullptr);
    }

    // Files that cannot be opened are left out silently and the mail goes without them. The error
    // further down is for a file that passes this check but then fails to open.
    std::vector<std::string> files;
    if (!mail.attachment.empty() && readable(mail.attachment)) files.push_back(mail.attachment);
    for (const auto& f : mail.attachments)
        if (!f.empty() && readable(f)) files.push_back(f);
    // top holds the one local reference to the outermost part: the text itself, or the multipart
    // once there are files. It is released after the message has taken its own.
    GMimeObject* top = GMIME_OBJECT(text);
    if (!files.empty()) {
        GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
        g_mime_multipart_add(mixed, GMIME_OBJECT(text));
        g_object_unref(text);
        for (const auto& path : files) {
            GError* gerr = nullptr;
            GMimeStream* file = g_mime_stream_fs_open(path.c_str(), O_RDONLY, 0, &gerr);
            if (!file) {
                error = "The attachment " + path +
                        " cannot be read: " + (gerr ? gerr->message : "unknown error");
                if (gerr) g_error_free(gerr);
                // The text part already belongs to the multipart alone, so releasing these two
                // objects frees everything built so far.
                g_object_unref(mixed);
                g_object_unref(msg);
                return false;
            }
            const auto [type, subtype] = contentType(path);
            GMimePart* part = g_mime_part_new_with_type(type, subtype);
            GMimeDataWrapper* content =
                g_mime_data_wrapper_new_with_stream(file, GMIME_CONTENT_ENCODING_DEFAULT);
            g_mime_part_set_content(part, content);
            g_object_unref(content);
            g_object_unref(file);
            g_mime_part_set_filename(part, baseName(path).c_str());
            g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
            g_mime_multipart_add(mixed, GMIME_OBJECT(part));
            g_object_unref(part);
        }
        top = GMIME_OBJECT(mixed);
    }
    g_mime_message_set_mime_part(msg, top);
    g_object_unref(top);
    // Picks transfer encodings that keep the output to 7-bit bytes, so the mail also passes
    // servers without 8BITMIME. It has to run before the message is written out.
    g_mime_object_encode(GMIME_OBJECT(msg), GMIME_ENCODING_CONSTRAINT_7BIT);

    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(msg), options, out);
    // The byte array belongs to the stream, so its bytes are copied before the stream is released.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    message.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(out);
    g_mime_format_options_free(options);
    g_object_unref(msg);
    return true;
}

bool SendSmtpMail(const SmtpMail& mail, std::string& error,
                  const std::function<void(const std::string&)>& status) {
    initLibraries();
    if (mail.server.empty()) {
        error = "No SMTP server is set";
        return false;
    }
    // Either list is enough: a mail with only bcc recipients is sent, without a To header.
    if (mail.to.empty() && mail.bcc.empty()) {
        error = "No recipient address";
        return false;
    }
    std::string message;
    if (!BuildMessage(mail, message, error)) return false;

    CURL* curl = curl_easy_init();
    if (!curl) {
        error = "The SMTP client cannot be made";
        return false;
    }
    // On port 465 TLS starts with the first byte; on other ports the connection begins in plain
    // text and may be upgraded by STARTTLS.
    const bool implicitTls = mail.port == 465;
    const std::string host =
        mail.server.find(':') != std::string::npos && mail.server.front() != '['
            ? "[" + mail.server + "]"
            : mail.server;
    const std::string url =
        std::string(implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(mail.port);
    // A login goes out only over TLS, unless the server is this machine.
    const bool tlsRequired = mail.authenticate && !IsLoopbackHost(mail.server);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps libcurl from using signals for its time-outs, which would act on the whole process
    // while this runs on a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    // Gives up when less than 1 byte per second moves for 60 s. There is no limit on the total
    // time, so a large attachment on a slow line can still finish.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    // CURLUSESSL_ALL makes the transfer fail when the server has no STARTTLS; CURLUSESSL_TRY
    // carries on in plain text then.
    if (!implicitTls)
        curl_easy_setopt(curl, CURLOPT_USE_SSL,
                         static_cast<long>(tlsRequired ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    if (!mail.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, mail.caFile.c_str());
    if (mail.authenticate) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, mail.userName.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, mail.password.c_str());
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    const std::string mailFrom = "<" + HeaderText(mail.from) + ">";
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mailFrom.c_str());
    // The envelope recipients, to and bcc alike. libcurl does not copy this list, so it is freed
    // only after the transfer.
    curl_slist* rcpt = nullptr;
    for (const auto& a : mail.to)
        rcpt = curl_slist_append(rcpt, ("<" + a + ">").c_str());
    for (const auto& a : mail.bcc)
        rcpt = curl_slist_append(rcpt, ("<" + a + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    // message and upload are locals that libcurl reads during curl_easy_perform, so both must
    // outlive that call.
    Upload upload{&message};
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

    if (status) status("Connecting to " + mail.server + ":" + std::to_string(mail.port));
    const CURLcode rc = curl_easy_perform(curl);
    long response = 0;
    // The reply code has to be fetched before the handle is cleaned up. It stays 0 when no reply
    // came, and is then left out of the error text.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK) {
        if (status) status("Sending E-mail done: " + std::to_string(message.size()) + " bytes");
        return true;
    }
    if (rc == CURLE_USE_SSL_FAILED && tlsRequired) {
        error = "The server " + mail.server +
                " offers no TLS (STARTTLS); the login is never sent in the clear";
    } else {
        // The general text for the code comes first, then the detail libcurl wrote into
        // errorBuffer, if there is one.
        error = curl_easy_strerror(rc);
        if (errorBuffer[0]) error += std::string(": ") + errorBuffer;
        if (response) error += " (server reply " + std::to_string(response) + ")";
    }
    return false;
}
