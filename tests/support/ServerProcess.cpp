/*
 * Starts a server program as a child and polls for its end. The caller owns the returned pid and
 * has to reap it, by Exited or by waitpid; the child leads its own group, so kill(-pid) reaches
 * its helpers too.
 */
#include "support/ServerProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd, const std::string& logPath,
            const std::string& zone, int passedFd)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Made before the fork: the child of a threaded test may only exec.
    const std::string zoneSetting = "TZ=" + zone;
    std::vector<char*> envp;
    // An inherited TZ is dropped only when a zone replaces it, so the child never sees two.
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (zone.empty() || std::string_view(*variable).substr(0, 3) != "TZ=")
            envp.push_back(*variable);
    if (!zone.empty())
        envp.push_back(const_cast<char*>(zoneSetting.c_str()));
    envp.push_back(nullptr);
    const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);

    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(nullFd, 0);
        dup2(stdoutFd >= 0 ? stdoutFd : nullFd, 1);
        dup2(logFd >= 0 ? logFd : nullFd, 2);
        // dup2 onto the same number would do nothing and leave close-on-exec set.
        if (passedFd == 3)
            fcntl(3, F_SETFD, 0);
        else if (passedFd >= 0)
            dup2(passedFd, 3);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (logFd >= 0)
        close(logFd);
    if (nullFd >= 0)
        close(nullFd);
    if (pid < 0)
        throw std::runtime_error("cannot start " + args[0]);
    // Set on both sides of the fork, so the group exists whichever process runs first.
    setpgid(pid, pid);
    return pid;
}

// True only once per child, as that call reaps it.
bool Exited(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

