/*
 * Turns names into IPv4 addresses and dotted IPv4 addresses back into host names, through the
 * platform helpers and the system resolver. A failed reverse lookup is stored in two steps: the
 * getnameinfo result is mapped to a Winsock-style number from 11001 to 11004, and that number then
 * picks the message text. A malformed address skips both steps and gets -1 with a text of its own.
 */
#include "notify/socket.h"

#include "platform/computer.h"
#include "platform/safeformat.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

CSocket::CSocket() : hostName_(platform::hostName()) {}

std::string CSocket::ResolveAddress(const std::string& name) const {
    // The host name resolves to 127.0.1.1 on many systems, and the empty name to nothing: the
    // interfaces know the address others reach this machine on.
    if (name.empty()) return platform::interfaceIPv4Address();
    return platform::firstIPv4Address(name);
}

std::string CIPResolver::LookupErrorText(std::int32_t code) {
    switch (code) {
    case 10004:
        return "A blocking Windows Socket 1.1 call was canceled through WSACancelBlockingCall.";
    case 10014:
        return "The addr parameter is not a valid part of the user address space, or the len "
               "parameter is too small.";
    case 10036:
        return "A blocking Windows Sockets 1.1 call is in progress, or the service provider is "
               "still processing a callback function.";
    case 10047:
        return "The type specified is not supported by the Windows Sockets implementation.";
    case 10050:
        return "The network subsystem has failed.";
    case 10093:
        return "A successful WSAStartup call must occur before using this function.";
    case 11001:
        return "Authoritative answer host not found.";
    case 11002:
        return "Nonauthoritative host not found, or server failed.";
    case 11003:
        return "A nonrecoverable error occurred.";
    case 11004:
        return "Valid name, no data record of requested type.";
    default:
        return "Unknown";
    }
}

// The two cases under #ifdef exist only where the system headers define the codes. A code without
// a case, such as EAI_FAIL, ends as 11003, the nonrecoverable error.
std::int32_t CIPResolver::LookupErrorCode(int eaiError) {
    switch (eaiError) {
    case EAI_NONAME:
        return 11001;
    case EAI_AGAIN:
        return 11002;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return 11004;
#endif
    default:
        return 11003;
    }
}

std::string CIPResolver::NameOfAddress(const std::string& address) {
    in_addr parsed{};
    parsed.s_addr = ::inet_addr(address.c_str());
    if (parsed.s_addr == INADDR_NONE) {
        ErrorCode = -1;
        ErrorText = platform::safeFormat("inet_addr failed bad ip \"%s\"", address);
        return "";
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = parsed;
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail; without the flag getnameinfo would succeed
    // and return the dotted address as the host name.
    const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host,
                                 sizeof host, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        ErrorCode = LookupErrorCode(rc);
        ErrorText = LookupErrorText(ErrorCode);
        return "";
    }
    return host;
}
