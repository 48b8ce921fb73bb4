/*
 * Starts the program under test as a child process, catches its stdout and stderr, and builds the
 * environment and profile text for such runs. The constructor forks and leaves the parent the two
 * reading ends. ReadSome, called in a loop by WaitForOutput and Finish, moves what arrives into
 * m_result and sets a descriptor to -1 when its stream ends. Finish then collects the child's
 * status and sets m_pid to -1, so WaitForOutput and Signal belong before it.
 */
#include "ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/FtpServer.h"
#include "support/TempDir.h"

namespace {
constexpr auto kHangLimit = std::chrono::seconds(60);

void CloseFd(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}
}  // namespace

std::string ProgramPath() { return MAROVINDE_PROGRAM; }

std::map<std::string, std::string> NoDisplayEnvironment(const TempDir& home)
{
    std::map<std::string, std::string> environment{
        {"HOME", home.Path()},
        {"XDG_CONFIG_HOME", home / "config"},
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"QT_QPA_PLATFORM", "xcb"},
        {"QT_DEBUG_PLUGINS", "1"},
    };
    // Passed on so that the program reckons local time in the same zone as the test process.
    if (const char* tz = std::getenv("TZ")) environment["TZ"] = tz;
    return environment;
}

std::string ProfileText(const FtpServerFixture& server, const std::string& password, const std::string& local,
                        const std::string& remote)
{
    // Ends with a newline, so a caller can append a further section such as [SpeedLimit] directly.
    return "[Server]\nName=" + server.Address() + "\nUser=" + server.User() + "\nPass=" + password +
           "\nKanji=0\nPassive=1\n[Folder0]\nCheck=1\nLocal=" + local + "\nRemote=" + remote + "\n";
}

ProgramRun::ProgramRun(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                       bool stderrOnTerminal)
{
    std::vector<std::string> args{ProgramPath()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env;
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must be complete by now and stay
    // unchanged until execve.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make the pipes for the program");
    if (stderrOnTerminal) {
        // errPipe[0] is the terminal's master side, errPipe[1] the program's terminal.
        winsize size{};
        size.ws_row = 24;
        size.ws_col = kTerminalColumns;
        if (openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, &size) != 0)
            throw std::runtime_error("cannot open a pseudo-terminal");
        // openpty takes no close-on-exec flag as pipe2 does, so it is set here on both sides.
        fcntl(errPipe[0], F_SETFD, FD_CLOEXEC);
        fcntl(errPipe[1], F_SETFD, FD_CLOEXEC);
    } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make the pipes for the program");
    }
    m_pid = fork();
    if (m_pid == 0) {
        const int nullFd = open("/dev/null", O_RDONLY);
        dup2(nullFd, 0);
        // The copies dup2 makes do not inherit close-on-exec: descriptors 1 and 2 survive execve
        // while the originals close.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails; _exit leaves the test process's exit handlers and
        // buffered output, copied by fork, alone.
        _exit(127);
    }
    // While the parent held a writing end open, ReadSome would never see the end of that stream.
    close(outPipe[1]);
    close(errPipe[1]);
    m_nOut = outPipe[0];
    m_nErr = errPipe[0];
    if (m_pid < 0) throw std::runtime_error("cannot start the program");
}

ProgramRun::~ProgramRun()
{
    // Still positive only when Finish was not called; waitpid after the kill leaves no zombie.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    CloseFd(m_nOut);
    CloseFd(m_nErr);
}

bool ProgramRun::ReadSome(std::chrono::milliseconds timeout)
{
    pollfd entries[2] = {{m_nOut, POLLIN, 0}, {m_nErr, POLLIN, 0}};
    if (m_nOut < 0 && m_nErr < 0) return false;
    // poll skips a negative descriptor, so a closed stream is ignored; a timeout counts as still
    // open.
    if (poll(entries, 2, static_cast<int>(timeout.count())) <= 0) return true;
    const std::pair<int*, std::string*> streams[] = {{&m_nOut, &m_result.out}, {&m_nErr, &m_result.err}};
    for (int i = 0; i < 2; ++i) {
        // A hang-up sets revents even without POLLIN, and the read below then finds the end.
        if (entries[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t count = read(*streams[i].first, buffer, sizeof buffer);
        if (count > 0) {
            streams[i].second->append(buffer, static_cast<std::size_t>(count));
        } else {
            // A pipe reads 0 at its end; a terminal's master side fails (EIO) once the
            // program has closed its side.
            CloseFd(*streams[i].first);
        }
    }
    return m_nOut >= 0 || m_nErr >= 0;
}

bool ProgramRun::WaitForOutput(const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (m_result.out.find(text) == std::string::npos) {
        if (!ReadSome(std::chrono::milliseconds(100)) || std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

void ProgramRun::Signal(int number) const { kill(m_pid, number); }

ProgramRun::Result ProgramRun::Finish()
{
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    // Reading comes before waitpid: a program blocked on a full pipe would never exit.
    while (ReadSome(std::chrono::milliseconds(100))) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            break;
        }
    }
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    // Exit code 3 gives exitStatus 3 and signal 0; a SIGKILL leaves exitStatus at -1 and sets
    // signal to 9.
    if (WIFEXITED(status)) m_result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) m_result.signal = WTERMSIG(status);
    return m_result;
}
