#pragma once

// Messages read with GMime: the envelope of a header block and the plain text of a message,
// decoded (RFC 2047 words, charsets, quoted-printable and base64) into UTF-8.

#include "MAPI/mailstore.h"

#include <string>
#include <string_view>

// Fills the texts of the envelope (not id, delivered, unread) from a message's header block
// (or the whole message). A damaged header leaves what could not be read empty.
void ParseEnvelope(std::string_view headers, Envelope& out);
// The header block of a message: up to and including the first empty line (all of it when
// there is none).
std::string_view HeaderBlock(std::string_view message);
// The body as a reader gets it: the first text/plain part that is no attachment (in
// multipart/alternative the plain one), else the first HTML part as text; line ends as "\n".
std::string MessageBodyText(std::string_view message);
// False when the body a reader gets surely does not hold the folded text: a quick look at every
// text part that gives a superset of that body. True when it may (or the message is one only
// the full parse reads).
bool BodyMayContain(std::string_view message, std::string_view foldedText);
// HTML as plain text: tags, scripts, styles and comments out, entities decoded, blocks on
// lines of their own.
std::string HtmlToText(std::string_view html);
// A folder name in IMAP's modified UTF-7 as UTF-8; a name that is not valid stays as it is.
std::string DecodeMailboxName(std::string_view name);
