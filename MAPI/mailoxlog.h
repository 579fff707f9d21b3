#pragma once

// The request log of the e-mail reader. Lines go to the log window once it has put its sink in
// (MapiHooks::log); until then (and after it went) they go to the debug log.

#include <string>

// Writes one log line; never throws.
void WriteMailoxLog(const std::string& text);
