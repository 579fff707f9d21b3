/*
 * Decides what a server program does at start-up and keeps its registration in two places: the
 * activation file the bus reads and the class keys in the registry. runStartupStep is the entry;
 * it parses the switches, then registers, unregisters or leaves both alone. Registering and
 * unregistering take the file path from serviceFilePath and the root from classesRoot, so removal
 * finds what was written as long as the user and XDG_DATA_HOME are unchanged. A file or key that
 * fails is reported as false with a text.
 */
#include "platform/automation/registration.h"

#include "platform/registry.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>

namespace platform::automation {

namespace {

bool equalsNoCase(const std::string& a, const char* b) {
    return ::strcasecmp(a.c_str(), b) == 0;
}

// An empty XDG_DATA_HOME counts as unset; the fallback is .local/share below HOME.
std::string dataHome() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return x;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

registry::Root classesRoot() {
    return classesInMachineRoot() ? registry::Root::Machine : registry::Root::User;
}

std::string classKey(const std::string& rest) {
    return std::string(kClassesKey) + "\\" + rest;
}

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

} // namespace

// The prefix is cut off first and the rest compared whole, so "/RegServerX" sets nothing. The
// double dash must be tried before the single one: without forms.doubleDash, "--RegServer" loses
// just one dash, and the "-RegServer" left over matches no switch. Unknown words are passed over,
// and several switches can be set at once.
Switches parseSwitches(const std::vector<std::string>& arguments, SwitchForms forms) {
    Switches s;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        std::string name;
        if (forms.doubleDash && a.size() > 2 && a.compare(0, 2, "--") == 0)
            name = a.substr(2);
        else if (a.size() > 1 && (a[0] == '-' || a[0] == '/'))
            name = a.substr(1);
        else if (forms.bare)
            name = a;
        else
            continue;
        if (equalsNoCase(name, "RegServer"))
            s.regServer = true;
        else if (equalsNoCase(name, "UnregServer"))
            s.unregServer = true;
        else if (equalsNoCase(name, "Automation"))
            s.automation = true;
        else if (equalsNoCase(name, "Embedding"))
            s.embedding = true;
    }
    return s;
}

std::string serviceFilePath(const std::string& progId) {
    return dataHome() + "/dbus-1/services/" + busNameOf(progId).toStdString() + ".service";
}

// The outer quotes keep a path with blanks in one piece; inside them a"b$c is written as a\"b\$c.
std::string quotedExecPath(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string serviceFileText(const std::string& progId, const std::string& programPath) {
    return "[D-BUS Service]\nName=" + busNameOf(progId).toStdString() +
           "\nExec=" + quotedExecPath(programPath) + " /Automation\n";
}

// Goes by the effective uid and governs the registry root alone; the activation file goes below
// dataHome() for uid 0 too.
bool classesInMachineRoot() {
    return ::geteuid() == 0;
}

bool registerServer(const ClassDescription& d, const std::string& programPath, std::string* error) {
    // Whoever starts the program later does not share this process's working directory, so a
    // relative path would not lead to it.
    const std::string absolute =
        QFileInfo(QString::fromStdString(programPath)).absoluteFilePath().toStdString();
    const std::string file = serviceFilePath(d.progId);
    if (!QDir().mkpath(QFileInfo(QString::fromStdString(file)).absolutePath())) {
        setError(error, "cannot make the folder of " + file);
        return false;
    }
    QSaveFile out(QString::fromStdString(file));
    const std::string text = serviceFileText(d.progId, absolute);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), qint64(text.size())) != qint64(text.size()) || !out.commit()) {
        setError(error, "cannot write " + file + ": " + out.errorString().toStdString());
        return false;
    }
    const registry::Root root = classesRoot();
    const std::string clsid = "CLSID\\" + d.classId;
    const std::string server = quotedExecPath(absolute) + " /Automation";
    const struct {
        std::string key;
        const char* name;
        std::string data;
    } rows[] = {
        {clsid, "", d.description},
        {clsid + "\\LocalServer32", "", server},
        {clsid + "\\LocalServer32", "ThreadingModel", "Apartment"},
        {clsid + "\\ProgID", "", d.progId},
        {d.progId, "", d.description},
        {d.progId + "\\CLSID", "", d.classId},
        {clsid + "\\Version", "", d.version},
        {clsid + "\\Typelib", "", d.typeLibraryId},
    };
    for (const auto& row : rows) {
        if (registry::writeValue(root, classKey(row.key), row.name,
                                 registry::Value{registry::Kind::String, row.data}) !=
            registry::Status::Ok) {
            setError(error, "cannot write the registry key " + classKey(row.key));
            return false;
        }
    }
    return true;
}

// A failure does not stop the rest: the file and both keys are each tried, and *error ends up with
// the text of the last failure.
bool unregisterServer(const ClassDescription& d, std::string* error) {
    bool ok = true;
    const std::string file = serviceFilePath(d.progId);
    if (QFileInfo::exists(QString::fromStdString(file)) &&
        !QFile::remove(QString::fromStdString(file))) {
        setError(error, "cannot remove " + file);
        ok = false;
    }
    const registry::Root root = classesRoot();
    // Two trees cover the eight rows of registerServer: the CLSID tree holds LocalServer32,
    // ProgID, Version and Typelib, the ProgID tree its CLSID key. NotFound counts as done, so
    // unregistering twice succeeds.
    for (const std::string& key : {classKey("CLSID\\" + d.classId), classKey(d.progId)}) {
        const registry::Status s = registry::deleteTree(root, key);
        if (s != registry::Status::Ok && s != registry::Status::NotFound) {
            setError(error, "cannot remove the registry key " + key);
            ok = false;
        }
    }
    return ok;
}

StartupStep runStartupStep(const ClassDescription& description,
                           const std::vector<std::string>& arguments,
                           const std::string& programPath, SwitchForms forms) {
    StartupStep step;
    step.switches = parseSwitches(arguments, forms);
    // RegServer wins when both registration switches are given.
    if (step.switches.regServer) {
        step.exitCode = registerServer(description, programPath, &step.error) ? 0 : 1;
    } else if (step.switches.unregServer) {
        step.exitCode = unregisterServer(description, &step.error) ? 0 : 1;
    } else if (!step.switches.activated()) {
        // A failure here sets no exit code: the program goes on, with the reason left in
        // step.error.
        registerServer(description, programPath, &step.error);
    }
    return step;
}

} // namespace platform::automation
