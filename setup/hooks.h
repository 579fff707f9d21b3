#pragma once

// Every seam of the settings and maintenance subsystem, in one struct: the archive the backup
// adds to and the steps of a restore a test may watch or break. Tests fill it with the scoped
// filler of setup/testsupport. A member left empty keeps its documented default.

#include <functional>
#include <memory>
#include <string>

class BackupZipArchive;

// Makes the archive one backup adds its files to.
using BackupZipFactory = std::function<std::unique_ptr<BackupZipArchive>()>;

// What a fault hook makes of one swap step of a restore.
enum class RestoreFault { None, Fail, Crash };
// Asked before each entry is moved into place.
using RestoreFaultHook = std::function<RestoreFault(const std::string& entry)>;
// Told the number staged after each entry, on the restoring thread.
using RestoreStagedHook = std::function<void(int staged)>;

struct SetupHooks {
    // The backup's archives (CBackupThread). Empty: libzip (platform/zip.h).
    BackupZipFactory backupZip;
    // CRestore's swap steps. Empty: no fault.
    RestoreFaultHook restoreFault;
    // CRestore's staging. Empty: nobody is told.
    RestoreStagedHook restoreStaged;
};

// Puts the hooks in force for the whole process (any thread).
void SetSetupHooks(SetupHooks hooks);
// A copy of the hooks in force.
SetupHooks GetSetupHooks();
