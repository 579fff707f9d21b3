#pragma once

// Running the main program as a service: the run-as-service parameters of a profile, the run
// file per profile that tells the service what to start and as whom, and installing, stopping
// and removing the service itself.
//
// The service runs as root and starts each run file's program as the run file's account, which
// needs no password here; the run files lie in a folder only root can reach.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CServiceParams {
public:
    // Empty texts, WaitTime 1.
    CServiceParams();

    // Reads the name=value lines of the stored text (names without regard to case) and
    // normalises. The program path stays as it was.
    void FromText(const std::string& text);
    // The stored text: "WaitTime", "LogonName", "Password" (scrambled) and "UserName" lines.
    std::string ToText() const;
    // Trims the texts, turns "(null)" into "", fills an empty program path with the running
    // program, keeps WaitTime within 0..200 (a negative value becomes 1).
    void Normalize();
    // The run file of the profile in the service's run-file folder ("Default" for "").
    std::string RunFileName() const;

    std::string UserName;      // the profile the service starts
    std::string LogonName;     // the account it runs as; empty: the service's own (root)
    std::string Password;      // plain in memory, scrambled whenever stored
    std::string ProgramPath;   // the program to start; empty: the running program
    std::int32_t WaitTime = 1; // seconds before the start
};

// One run file as the service reads it: the values of section "Process". Values are kept as
// text, trimmed; a missing key has its default.
struct RunFile {
    std::string CommandLine;
    std::string UserInterface = "N";
    std::string PauseStart = "1000";
    std::string PauseEnd = "1000";
    std::string StayAlive = "0";
    std::string NormalExit = "2";
    std::string UserName;
    std::string Password;

    // The longest value of each key.
    static constexpr std::size_t kCommandLineLimit = 259;
    static constexpr std::size_t kUserInterfaceLimit = 3;
    static constexpr std::size_t kNumberLimit = 11; // PauseStart and PauseEnd
    static constexpr std::size_t kStayAliveLimit = 2;
    static constexpr std::size_t kListLimit = 31; // NormalExit, UserName and Password

    // Reads a run file. False with an error text when it cannot be read or a value is longer
    // than its key allows (a cut command line would start something else).
    bool Read(const std::string& fileName, std::string* error = nullptr);
    // The same from the file's text.
    bool Parse(const std::string& text, std::string* error = nullptr);
    // The file's text with CR LF line ends, in the order the service expects.
    std::string Text() const;

    // The command line as an argument vector: the program, then its arguments.
    std::vector<std::string> Arguments() const;
    // The numbers as the service uses them: leading digits after an optional sign, 0 when none.
    std::int64_t PauseStartMs() const;
    std::int64_t PauseEndMs() const;
    bool StaysAlive() const;

    // The run files of the service's folder, in the order of the folder listing.
    static std::vector<std::string> List();
};

// The service manager of this computer. Every operation fails with a text beginning
// "OpenSCManager failed" when systemd does not run here or the caller is not root.
class CService {
public:
    bool Exists(const std::string& serviceName);
    // interactive has no effect here: the service never uses a desktop of its own.
    bool Create(const std::string& serviceName, const std::string& displayName, bool interactive,
                const std::string& program, const std::string& description);
    // Removes the service without stopping it first.
    bool Delete(const std::string& serviceName);
    // Asks the service to stop and does not wait.
    bool Stop(const std::string& serviceName);
    // Asks the service to start and does not wait.
    bool Start(const std::string& serviceName);

    const std::string& ErrorText() const { return errorText_; }

    // The root test (CProcess::IsAdministrator unless a test puts in another; an empty function
    // restores it).
    static void SetAdminTest(std::function<bool()> test);

private:
    bool openManager();
    bool openService(const std::string& serviceName);
    void setError(const std::string& message, const std::string& reason);

    std::string errorText_;
};

class CServiceSetup {
public:
    bool IsInstalled();
    // True when the service exists already (left as it is) or was created.
    bool Install(bool interactive);
    bool Remove();
    // Starts the installed service (it then starts the programs of its run files).
    bool Start();
    // Writes the profile's run file; false with an error text when the parameters cannot be
    // written safely or the write fails.
    bool WriteRunFile(CServiceParams params);
    // Deletes the profile's run file; when no run file is left, removes the service. True when
    // a file was deleted.
    bool DeleteRunFile(const std::string& profile);

    const std::string& ErrorText() const { return errorText_; }

    // The account test of WriteRunFile (an existing account by getpwnam unless a test puts in
    // another; an empty function restores it).
    static void SetAccountCheck(std::function<bool(const std::string& account)> check);

    // The service program in the executables folder.
    static std::string ServiceProgram();

    const std::string ServiceName = "DovrinService";
    const std::string DisplayName = "Dovrin";

private:
    std::string errorText_;
};
