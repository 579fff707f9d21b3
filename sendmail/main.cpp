// DVSendMail: sends the mail jobs of the queue, one instance at a time.

#include "notify/mailjob.h"
#include "notify/mailnotify.h"
#include "notify/ras.h"
#include "platform/paths.h"
#include "sendmail/dvsendmailform.h"
#include "sendmail/mapisend.h"
#include "sendmail/mp3step.h"
#include "sendmail/sendmailbus.h"
#include "sendmail/sendmailhooks.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A variable that is set but empty counts as not set.
bool hasEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// The lock is per user: it lies in the user's runtime folder or, without one, in a /tmp folder
// named after the user id, so uid 1000 gets /tmp/dovrin-1000. The folder is made first because
// O_CREAT makes the file but not its folder.
std::string lockPath() {
    std::string folder;
    if (hasEnv("XDG_RUNTIME_DIR"))
        folder = platform::joinPath(std::getenv("XDG_RUNTIME_DIR"), "dovrin");
    else
        folder = "/tmp/dovrin-" + std::to_string(::getuid());
    platform::makeFolders(folder, 0700);
    return platform::joinPath(folder, "DVSendMail.lock");
}

// The running instance reads the queue now.
void askRunningInstance() {
    // Without a session bus nothing is asked. The call waits up to 5 seconds for an answer, which
    // is then dropped.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kSendMailBusName, kSendMailPath,
                                                       kSendMailBusName, "ReloadQueue");
    bus.call(call, QDBus::Block, 5000);
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, whose constructor picks the platform plugin. A platform
    // already chosen by the caller is kept.
    if (!hasEnv("QT_QPA_PLATFORM") && !hasEnv("DISPLAY") && !hasEnv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName("DVSendMail");
    QGuiApplication::setApplicationDisplayName("Dovrin Pro Send Mail");
    QApplication::setQuitOnLastWindowClosed(false);

    const std::string lock = lockPath();
    // O_CLOEXEC keeps the descriptor, and the lock with it, out of programs started from here.
    const int lockFd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        std::fprintf(stderr, "DVSendMail: %s cannot be opened: %s\n", lock.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // The lock belongs to the open descriptor, not to the file's existence, so a lock file left by
    // an ended process blocks nobody.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        // Another instance runs: it takes the new jobs.
        ::close(lockFd);
        askRunningInstance();
        return 0;
    }

    SendMailHooks hooks = GetSendMailHooks();
    // Only hooks still empty are filled in, here and below; those already set win.
    if (!hooks.makeMp3) hooks.makeMp3 = MakeMp3WithForm;
    // Dial-up through NetworkManager; the connection this sender made ends with it.
    CRas ras;
    // dial stands for the whole group: when it is set, none of the ras hooks is replaced. The
    // lambdas hold ras by reference, so it must outlive the form.
    if (!hooks.ras.dial && ras.Usable()) {
        hooks.ras.isConnected = [&ras] { return ras.IsConnected(); };
        hooks.ras.connectedEntry = [&ras] { return ras.DialledEntry(); };
        hooks.ras.dial = [&ras](const std::string& entry, const std::string& user,
                                const std::string& password, const RasCallbacks& callbacks) {
            ras.UserName = user;
            ras.Password = password;
            // The form's callback gets only whether there was an error: code 0 gives false, any
            // other gives true.
            ras.callbacks.state = [callbacks](int, int error, const std::string& text) {
                if (callbacks.state) callbacks.state(error != 0, text);
            };
            ras.callbacks.connected = callbacks.connected;
            ras.callbacks.hungUp = callbacks.hungUp;
            ras.Dial(entry);
        };
        hooks.ras.hangUp = [&ras] { ras.HangUp(); };
        // Empties the callbacks, so later dial-up events no longer reach their receiver.
        hooks.ras.detach = [&ras] { ras.callbacks = {}; };
    }
    if (!hooks.sendMapi) hooks.sendMapi = &SendMapiMail;
    SetSendMailHooks(hooks);

    int exitCode = 0;
    {
        // The inner block destroys form and bus before the lock is given up.
        TDVSendMailForm form;
        DVSendMailBus bus(&form);
        if (!bus.Claim()) std::fprintf(stderr, "DVSendMail: the bus name is not to be had\n");
        QObject::connect(&form, &TDVSendMailForm::closed, &app, [&bus] {
            // From here a reload is refused, so a new job starts a new sender.
            bus.Release();
            QCoreApplication::quit();
        });
        form.show();
        exitCode = QApplication::exec();
        // bus is destroyed before form, so a late closed() would otherwise call into a dead
        // object.
        QObject::disconnect(&form, nullptr, &app, nullptr);
        bus.Release();
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);

    // A job written while this instance was closing starts the next one.
    if (mailqueue::HasUntakenJob()) {
        // Runs after the unlock, as a new sender that found the lock held would just exit. A
        // failed launch is printed and leaves the exit code alone.
        std::string reason;
        if (!LaunchMailSender(reason)) std::fprintf(stderr, "DVSendMail: %s\n", reason.c_str());
    }
    return exitCode;
}
