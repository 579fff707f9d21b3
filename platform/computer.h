#pragma once

// What the programs ask about the computer they run on: its name and address on the network,
// the memory still available and the free space of a disk.

#include <cstdint>
#include <string>

namespace platform {

// The computer's host name; "" when it cannot be read.
std::string hostName();
// The first IPv4 address of a host name in dotted form; "" when it has none or the name
// cannot be resolved.
std::string firstIPv4Address(const std::string& host);
// The host name's first IPv4 address; "" when it has none.
std::string localIPv4Address();
// The first IPv4 address of an interface that is up and not the loopback, in dotted form; ""
// when there is none. (The host name may resolve to a loopback address.)
std::string interfaceIPv4Address();

// The physical memory still available, in bytes: "MemAvailable" of the kernel's memory report
// (the file is there for tests); 0 when it cannot be read.
std::int64_t availableMemory(const std::string& memInfoFile = "/proc/meminfo");

// The free bytes of the disk that holds the path; -1 when it cannot be read, with the reason's
// errno in *error when given.
std::int64_t freeDiskBytes(const std::string& path, int* error = nullptr);

} // namespace platform
