#pragma once

// The mail sender's MAPI way: one object of the e-mail reader per attempt.

#include <string>

class CSendMailItem;

// Sends the item through the reader (SendMailE when extended, else SendMail); false with the
// reader's reason.
bool SendMapiMail(const CSendMailItem& item, bool extended, std::string& error);
