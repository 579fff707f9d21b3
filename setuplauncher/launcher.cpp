/*
 * Removes the service, then runs an installer program and passes its exit code on. RunInstaller
 * ignores the result of StopAndDeleteService, so a service that is missing or cannot be removed
 * does not hold up the installation. Messages go to both stderr and the debug log.
 */
#include "setuplauncher/launcher.h"

#include "foundation/core/log.h"
#include "foundation/core/service.h"
#include "platform/servicemanager.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* const kServiceName = "DovrinService";

void say(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    WriteDebugLine(text);
}

} // namespace

bool StopAndDeleteService() {
    CService manager;
    if (!manager.Exists(kServiceName)) return false;
    // Waited for: a running supervisor would restart the programs the installer replaces.
    platform::stopServiceAndWait(kServiceName);
    if (!manager.Delete(kServiceName)) {
        say("Failed to stop the Dovrin service. If during, the installation, an error appears "
            "conserning PELLIXSERVICE select the option ignore.");
        return false;
    }
    return true;
}

int RunInstaller(const std::vector<std::string>& arguments) {
    StopAndDeleteService();
    if (arguments.empty() || arguments.front().empty()) {
        say("Nothing to do");
        return 1;
    }
    std::string program = arguments.front();
    if (program.front() != '/') {
        char folder[4096];
        if (!::getcwd(folder, sizeof folder)) folder[0] = '\0';
        program = std::string(folder) + "/" + program;
    }
    // These pointers borrow from program and arguments, which must stay unchanged until the exec.
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::size_t i = 1; i < arguments.size(); ++i)
        argv.push_back(const_cast<char*>(arguments[i].c_str()));
    argv.push_back(nullptr);
    // Tells a failed exec from a started installer: a successful exec closes the write end, so the
    // parent reads end of file, while a failed one sends its errno.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return 1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        // Saved first, since write may change errno.
        int error = errno;
        [[maybe_unused]] ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int error = pid < 0 ? errno : 0;
    if (pid > 0 && ::read(report[0], &error, sizeof error) != static_cast<ssize_t>(sizeof error))
        error = 0;
    ::close(report[0]);
    if (error) {
        // Collects the child whose exec failed, so no zombie remains.
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        say("Failed to run " + arguments.front() + " reason: " + std::strerror(error) +
            "\nOpen this installation file using an archive manager and run the setup from there.");
        return 1;
    }
    int status = 0;
    pid_t done;
    // A signal can interrupt the wait while the installer still runs, so only EINTR retries.
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done < 0) {
        say("Failed to wait for install to finish. Either click OK when installation is finished "
            "or open this installation using an archive manager and run " +
            arguments.front() + " directly.");
        return 1;
    }
    // Follows the shell's convention: an installer killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
