#pragma once

// The e-mail reader's client as the mailboxes and the main program use it: one seam, a factory
// that the e-mail reader's client side fills at start-up. The same-user session bus is the
// boundary of the reader's server; no handshake is sent.

#include <functional>
#include <memory>

// One object of the e-mail reader's server.
class IDVMailox {
public:
    virtual ~IDVMailox() = default;
    // Not 0 when the server has a mail store it can work with.
    virtual int CanUse() = 0;
};

using MailoxServerFactory = std::function<std::unique_ptr<IDVMailox>()>;
// Puts the factory in force (empty: there is no e-mail reader).
void SetMailoxServerFactory(MailoxServerFactory factory);

// A new object of the e-mail reader; none when there is no factory, creation fails, its CanUse
// is 0, or anything throws.
std::unique_ptr<IDVMailox> CreateMailoxServer();
