#pragma once

// One command line as text and as an argument vector. The rules are those of the Exec key of
// desktop entries, so the same split serves stored command lines and desktop associations:
// - blanks, tabs and line breaks outside double quotes separate arguments;
// - a double quote opens or closes a quoted stretch, which may sit inside an argument
//   (a"b c"d is the one argument ab cd); a stretch left open runs to the end of the line;
// - inside quotes a backslash takes the next character literally when that is ", \, ` or $;
//   every other backslash is an ordinary character (so Windows-style paths pass unchanged).
// joinCommandLine quotes where needed, so splitCommandLine gives back exactly what was joined.
//
// Programs are started from argument vectors only, never through a shell.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One argument of a command line and the stretch of the text [begin, end) that it came from.
struct CommandLinePart {
    std::string text;
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::vector<CommandLinePart> splitCommandLineParts(std::string_view line);
std::vector<std::string> splitCommandLine(std::string_view line);

// The argument as it stands when it needs no quotes, else in double quotes with ", \, ` and $
// escaped. always quotes every argument.
std::string quoteArgument(std::string_view argument, bool always = false);
// The arguments quoted where needed and joined by single blanks.
std::string joinCommandLine(const std::vector<std::string>& arguments);

// The program's path: a name with a "/" as it stands, else the first executable file of that
// name in $PATH; "" when there is none.
std::string findProgram(const std::string& program);

// Runs a program (looked up on PATH) with its arguments, stdin from /dev/null, and waits for it
// to end. Its standard output and error are given back together (at most 1 MiB). Returns the
// exit status (128 + the signal number after a signal), or -errno when it could not be started.
int runProgram(const std::string& program, const std::vector<std::string>& arguments,
               std::string* output = nullptr);

// Starts a program (looked up on PATH) with its arguments in the folder (empty: the current
// one) and leaves it running on its own: it is not a child of this process, gets stdin from
// /dev/null and none of this process's other open files. Returns 0 once the program runs, or
// the errno of the failed start (ENOENT, ENOEXEC, EACCES, ...).
int startDetached(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& folder = std::string());

} // namespace platform
