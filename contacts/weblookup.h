#pragma once

// The web reverse lookup of a caller's number: the profile's URL template ("LUURL") with the
// tags "<areacode>", "<prefix>" and "<number>" filled from the number as the dialling rules
// split it, opened in the user's browser. The site's name ("LUName") is what the menus offer.
// Only http and https templates are opened; the filled-in parts are percent-encoded, so a
// number cannot add parameters or change the address. The browser is
// ContactsHooks::openWebAddress.

#include <string>

class CWebLookup {
public:
    // Reads the site name and the template and builds the address. An empty number serves to
    // read the site name for a menu.
    CWebLookup(const std::string& profile, const std::string& phoneNumber);

    // Keeps the template, reads the site name again and builds the address.
    void SetTemplate(const std::string& urlTemplate);
    // 1 when the browser was started with the address; else the reason is shown and 0.
    int Open();

    const std::string& SiteName() const { return siteName_; }
    const std::string& Template() const { return template_; }
    const std::string& Address() const { return address_; }

    // True for a well-formed (strictly parsed) http or https address with a host.
    static bool IsWebAddress(const std::string& address);
    // Every byte but letters, digits and "-._~" as "%XX".
    static std::string Encode(const std::string& text);

    // The defaults written on first read.
    static constexpr const char* kDefaultName = "Switchboard";
    static constexpr const char* kDefaultTemplate =
        "https://www.switchboard.example/"
        "reverse?areacode=<areacode>&prefix=<prefix>&number=<number>";

private:
    std::string profile_;
    std::string number_;
    std::string siteName_;
    std::string template_;
    std::string address_;
};
