#pragma once

// The request log of the e-mail reader. Lines go to the log window once it has put its sink in;
// until then (and after it went) they go to the debug log.

#include <functional>
#include <string>

// Writes one log line; never throws.
void WriteMailoxLog(const std::string& text);

// The log window's sink (an empty function gives the lines back to the debug log).
using MailoxLogSink = std::function<void(const std::string&)>;
void SetMailoxLogSink(MailoxLogSink sink);
