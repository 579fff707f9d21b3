/*
 * Initialises the line layer, copies the modem names that are not empty and closes the line again;
 * a failed InitLine gives nullopt.
 */
#include "setup/modemlist.h"

#include "telephony/ctapi.h"

std::optional<std::vector<std::string>> ListLineDevices(CTAPI& engine, std::string* error) {
    if (engine.InitLine() < 0) {
        if (error) *error = engine.m_LastError;
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const std::string& name : engine.ModemNames())
        if (!name.empty()) names.push_back(name);
    engine.CloseLine();
    return names;
}
