#pragma once

// Small helpers over the system's sockets: the machine's own address for the messenger and the
// host name of a dotted IPv4 address for the network worker. Both are safe on any thread.

#include <cstdint>
#include <string>

class CSocket {
public:
    CSocket();
    ~CSocket() = default;
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    // The first IPv4 address of the name in dotted form; "" when it does not resolve. The empty
    // name gives the machine's first IPv4 address that is not a loopback one.
    std::string ResolveAddress(const std::string& name) const;

    // The local host name, read at construction.
    const std::string& HostName() const { return hostName_; }

private:
    std::string hostName_;
};

class CIPResolver {
public:
    // The host name of a dotted IPv4 address; "" on failure, with the error kept. A successful
    // call leaves an earlier error as it was: callers test the result, not the code.
    std::string NameOfAddress(const std::string& address);

    // 0 when no error; -1 for a malformed address; else the lookup error 11001-11004.
    std::int32_t ErrorCode = 0;
    std::string ErrorText;

    // The text that belongs to a lookup error number; "Unknown" for any other.
    static std::string LookupErrorText(std::int32_t code);
    // The lookup error number of a getnameinfo/getaddrinfo failure.
    static std::int32_t LookupErrorCode(int eaiError);
};
