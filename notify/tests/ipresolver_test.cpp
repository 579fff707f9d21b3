/*
 * Checks the resolver's lookups from address to name and from name to address, and the errors they
 * leave. A malformed address is reported through ErrorCode and ErrorText, while ResolveAddress
 * answers a name it cannot resolve with an empty string. The last check depends on the machine's
 * own addresses and skips itself when there is none to test.
 */
#include "notify/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

namespace {

TEST(IpResolver, MalformedAddressNamesItInQuotes) {
    CIPResolver r;
    EXPECT_EQ(r.NameOfAddress("abc"), "");
    EXPECT_EQ(r.ErrorCode, -1);
    EXPECT_EQ(r.ErrorText, "inet_addr failed bad ip \"abc\"");
}

TEST(IpResolver, LoopbackHasANameAndAnEarlierErrorStays) {
    CIPResolver r;
    r.NameOfAddress("abc");
    // A success does not reset the error, so ErrorCode tells that some lookup on this object
    // failed, not that the last one did.
    EXPECT_FALSE(r.NameOfAddress("127.0.0.1").empty());
    EXPECT_EQ(r.ErrorCode, -1);
    EXPECT_EQ(r.ErrorText, "inet_addr failed bad ip \"abc\"");
}

TEST(IpResolver, LookupErrorsKeepTheirTexts) {
    EXPECT_EQ(CIPResolver::LookupErrorText(CIPResolver::LookupErrorCode(EAI_NONAME)),
              "Authoritative answer host not found.");
    EXPECT_EQ(CIPResolver::LookupErrorText(CIPResolver::LookupErrorCode(EAI_AGAIN)),
              "Nonauthoritative host not found, or server failed.");
    EXPECT_EQ(CIPResolver::LookupErrorText(CIPResolver::LookupErrorCode(EAI_FAIL)),
              "A nonrecoverable error occurred.");
    EXPECT_EQ(CIPResolver::LookupErrorText(12345), "Unknown");
}

TEST(IpResolver, OwnAddressIsNoLoopbackAddress) {
    CSocket socket;
    EXPECT_EQ(socket.ResolveAddress("localhost"), "127.0.0.1");
    EXPECT_EQ(socket.ResolveAddress("no host.invalid"), "");
    const std::string own = socket.ResolveAddress("");
    if (own.empty()) GTEST_SKIP() << "this machine has no IPv4 address besides the loopback";
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, own.c_str(), &a), 1) << own;
    EXPECT_NE(ntohl(a.s_addr) >> 24, 127u) << own;
}

} // namespace
