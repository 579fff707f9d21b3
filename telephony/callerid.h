#pragma once

// Telephone numbers laid out by the one caller-ID pattern of the installation ("CIDFormat" under
// Settings\CID, default "aaa-ppp-nnnn"), split at the same time into country code, area code,
// prefix and number. Only the digits of a number count. Pattern characters: "c" country, "a"
// area code, "p" prefix, "n" number, "x" a digit of no part, "-" a separator shown only while
// digits remain; any other character is a literal. The pattern is read right to left over the
// digits, so the leading digits of a long number are the ones left out.

#include <cstddef>
#include <string>

class QWidget;

// A caller's name or number as the network sent it, made safe to show, store and speak: valid
// UTF-8 (a byte that begins no valid sequence is read as Latin-1), without control characters,
// cut at a character boundary to at most maxBytes.
std::string CallerIdNetworkText(const std::string& raw, std::size_t maxBytes);

class CCallerID {
public:
    static constexpr const char* kDefaultPattern = "aaa-ppp-nnnn";
    // The most characters of a formatted number; a longer layout keeps its right end.
    static constexpr std::size_t kMaxFormatted = 31;

    CCallerID() = default;
    explicit CCallerID(const std::string& number) { Format(number); }

    // Fills the parts and returns Formatted.
    std::string Format(const std::string& number);
    // The same with a given pattern, without reading the setting.
    std::string FormatWith(const std::string& number, const std::string& pattern);

    // The stored pattern; the default is written when the value is missing or empty.
    static std::string Pattern();
    // Edits the pattern in the dialog TCallerIDFormat (telephony/calleridformat.h); OK stores
    // the edited pattern, Cancel the one shown. 0 when the dialog cannot be made, else 1.
    static int EditFormat(QWidget* parent = nullptr);
    // One "0" for every character of the pattern above a blank (bytes of 128 and above count
    // as not above); returns the count.
    static int ZeroTemplate(std::string& buffer);
    static int ZeroTemplateOf(const std::string& pattern, std::string& buffer);
    // The local time now as the fixed-width date text with its clock part on a 12-hour clock,
    // "Mon Jan  5 02:05 PM"; returns its length, 0 (and "") on failure.
    static int NowText(std::string& buffer);
    // The same for a fixed-width date text ("Www Mmm dd hh:mm:ss yyyy").
    static std::string TwelveHourText(const std::string& dateText);

    std::string Formatted;
    std::string Country;
    std::string AreaCode;
    std::string Prefix;
    std::string Number;
};
