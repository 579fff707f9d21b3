/*
 * Gives the mailboxes two callbacks: one lists the addresses in a mail settings text, the other
 * turns a call into queued mail jobs and then starts the mail sender. Both build their objects
 * afresh on each run, so no state passes from one call to the next.
 */
#include "notify/mailhooks.h"

#include "foundation/core/rxcall.h"
#include "mailbox/hooks.h"
#include "notify/mailnotify.h"

void FillMailNotifyHooks(MailboxHooks& hooks) {
    hooks.mailRecipients = [](const std::string& mailSettings) {
        CSendMailObj settings(mailSettings);
        std::vector<std::string> addresses;
        for (std::size_t i = 0; i < settings.Recipients.Count(); ++i)
            addresses.push_back(settings.Recipients.Item(i)->Address);
        return addresses;
    };
    hooks.sendMail = [](const std::string& mailSettings, const RXCALL& call,
                        const std::string& callerName, const std::string&) {
        CMailNotify notify;
        CSendMailObj settings(mailSettings);
        notify.SetMailSettings(settings);
        notify.Name = callerName;
        notify.Number = RXCALL::FieldText(call.Number);
        notify.Digits = RXCALL::FieldText(call.Digits);
        notify.Type = call.Kind == kRxFax ? "Fax" : "Voice";
        notify.Length = call.Length;
        notify.Attachment = RXCALL::FieldText(call.MessageFile);
        if (auto when = TDateTime::FromUnixSeconds(call.Time)) notify.Time = *when;
        // The jobs must be in the queue before the sender starts; a count of 0 leaves it nothing
        // new to fetch.
        if (notify.QueueMails() == 0) return false;
        return notify.StartMailSender();
    };
}
