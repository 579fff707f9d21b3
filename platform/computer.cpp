/*
 * Answers small questions about the machine through direct system calls, keeping no state between
 * calls. The address lookups return dotted text and use an empty string for failure, so callers
 * need no exception handling. localIPv4Address chains the host name into the resolver, while
 * interfaceIPv4Address reads the interfaces themselves and needs no name resolution.
 */
#include "platform/computer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

std::string hostName() {
    char host[256] = {};
    // The last byte is kept out of the call and stays zero, so the text is terminated even if the
    // name is cut.
    if (::gethostname(host, sizeof host - 1) != 0) return "";
    return host;
}

std::string firstIPv4Address(const std::string& host) {
    if (host.empty()) return "";
    addrinfo hints{};
    // Asking for AF_INET only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return "";
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // The address lies inside the resolver's list, so it is turned into text before the list is
    // freed.
    const bool ok = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    return ok ? text : "";
}

std::string localIPv4Address() {
    return firstIPv4Address(hostName());
}

std::string interfaceIPv4Address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "";
    std::string found;
    for (const ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

std::int64_t availableMemory(const std::string& memInfoFile) {
    std::ifstream in(memInfoFile);
    std::string line;
    while (std::getline(in, line)) {
        // Matches only at the start of the line; 13 below is the length of this label. A line with
        // "2048 kB" gives 2048 * 1024 = 2097152.
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        std::istringstream fields(line.substr(13));
        std::int64_t kilobytes = 0;
        if (fields >> kilobytes) return kilobytes * 1024;
    }
    return 0;
}

std::int64_t freeDiskBytes(const std::string& path, int* error) {
    struct statvfs vfs {};
    if (path.empty() || ::statvfs(path.c_str(), &vfs) != 0) {
        // For an empty path statvfs was not called, so errno would be left over from something
        // else.
        if (error) *error = path.empty() ? ENOENT : errno;
        return -1;
    }
    if (error) *error = 0;
    return static_cast<std::int64_t>(vfs.f_bfree) * static_cast<std::int64_t>(vfs.f_frsize);
}

} // namespace platform
