#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

// The built program run as a process of its own, with exactly the environment given (no
// DISPLAY unless it names one) and stdin from /dev/null; its stdout and stderr are collected.
class ProgramRun {
public:
    static constexpr unsigned short kTerminalColumns = 12;  // narrower than any progress line

    struct Result {
        int exitStatus = -1;  // -1 when it ended by a signal
        int signal = 0;
        std::string out;
        std::string err;
    };

    // stderrOnTerminal: the program's stderr is a terminal of kTerminalColumns columns (a
    // pseudo-terminal this object reads), as when it is started by hand; else a pipe, as
    // under a scheduler.
    ProgramRun(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
               bool stderrOnTerminal = false);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Reads until stdout holds text; false when the program ended first.
    bool WaitForOutput(const std::string& text);
    void Signal(int number) const;
    // Reads everything until the program ends. One that is still running after a minute
    // (a hang, not slowness) is killed, and the result says so by its signal.
    Result Finish();

private:
    // Reads what is ready, waiting at most timeout; false once both streams are closed.
    bool ReadSome(std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_nOut = -1;
    int m_nErr = -1;
    Result m_result;
};

// The path of the program under test.
std::string ProgramPath();

class FtpServerFixture;
class TempDir;

// A home and configuration folder of the run's own, and nothing of a display. A Qt
// application made anyway would load the X11 platform plugin, fail and abort, and the
// plugin loader would report itself on stderr.
std::map<std::string, std::string> NoDisplayEnvironment(const TempDir& home);

// A profile of one pair, local to remote on server, with the password as the file holds it.
std::string ProfileText(const FtpServerFixture& server, const std::string& password, const std::string& local,
                        const std::string& remote);
