#pragma once

// Every seam through which the e-mail reader's mail session reaches the rest of its program, in
// one struct: the mail store it opens, the contact details dialog and the request log's window.
// The reader's windows fill their members as they come and go; tests fill it with the scoped
// filler of MAPI/testsupport. A member left empty keeps its documented default.

#include <functional>
#include <memory>
#include <string>

class CMAPIContactNode;
class MailStore;
struct MailAccount;

// Opens the store of an account; none with a reason when it cannot.
using MailStoreOpener =
    std::function<std::unique_ptr<MailStore>(const MailAccount&, std::string& reason)>;
// The details dialog: true after OK with the node's fields edited.
using ContactDetailsDialog = std::function<bool(CMAPIContactNode& node)>;
// Takes one line of the request log.
using MailoxLogSink = std::function<void(const std::string&)>;

struct MapiHooks {
    // The mail session's store (CMAPIEX). Empty: OpenMailStore.
    MailStoreOpener mailStore;
    // ShowContactDetails. Empty: no dialog, it answers 0.
    ContactDetailsDialog contactDetails;
    // The log window's lines (WriteMailoxLog). Empty: the debug log.
    MailoxLogSink log;
};

// Puts the hooks in force for the whole process (any thread).
void SetMapiHooks(MapiHooks hooks);
// A copy of the hooks in force.
MapiHooks GetMapiHooks();
