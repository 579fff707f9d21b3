#pragma once

// The modems the settings dialogs offer: every line device of the process's line providers (the
// simulated modem and a serial voice modem alike) whose name can be read, in device order.

#include <optional>
#include <string>
#include <vector>

class CTAPI;

// The line names through the engine (initialised here when it is not yet); none when the line
// layer cannot be initialised, with the engine's reason in `error`. The line stays closed.
std::optional<std::vector<std::string>> ListLineDevices(CTAPI& engine, std::string* error = nullptr);
