/*
 * Hands one mail to the e-mail reader over the session bus and turns the reader's numeric result
 * into success or a reason.
 */
#include "sendmail/mapisend.h"

#include "MAPI/mailoxclient.h"
#include "sendmail/nextaddress.h"
#include "sendmail/sendmailitem.h"

#include <QDBusConnection>

bool SendMapiMail(const CSendMailItem& item, bool extended, std::string& error) {
    std::unique_ptr<MailoxClient> reader = MailoxClient::Create(QDBusConnection::sessionBus());
    if (!reader || !reader->CanUse()) {
        error = "The e-mail reader is not available";
        return false;
    }
    std::string to;
    // The reader gets all recipients in one string: A and B become "A\r\nB", with no trailing
    // break.
    for (const auto& address : ListAddresses(item.To)) {
        if (!to.empty()) to += "\r\n";
        to += address;
    }
    const long sent = extended
                          ? reader->SendMailE(to, "", item.Subject, item.Body, item.Attachment)
                          : reader->SendMail(to, "", item.Subject, item.Body, item.Attachment);
    // 0 means failure; on success error stays untouched.
    if (sent == 0) error = reader->get_LastError();
    return sent != 0;
}
