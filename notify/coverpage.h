#pragma once

// The cover page of a fax: an HTML template from the "CoverPages" folder ("Generic" ships)
// whose tags take the item's texts, escaped, drawn on A4 at 204 x 196 dpi as one bi-level
// TIFF-F page.

#include <string>

class CToDialItem;
using SendFaxItem = CToDialItem;

// The template's text with every tag replaced: {recipient}, {recipient company},
// {recipient fax}, {sender}, {sender company}, {sender fax}, {sender voice}, {subject},
// {comments}, {date}.
std::string FillCoverPage(const std::string& html, const SendFaxItem& item,
                          const std::string& date);
// Writes the named template's page to the file; false with the reason.
bool MakeCoverPage(const std::string& templateName, const SendFaxItem& item,
                   const std::string& date, const std::string& outFile, std::string& error);
