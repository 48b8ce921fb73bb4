/*
 * Takes the path from Linux's /proc link and the name from a path's stem.
 */
#include "platform/ProgramName.h"

#include <filesystem>
#include <system_error>

std::string ApplicationNameFromPath(const std::string& executablePath)
{
    // Only the last extension goes: "a.b.exe" gives "a.b".
    return std::filesystem::path(executablePath).stem().string();
}

std::string RunningExecutablePath(const char* argv0)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && !self.empty()) return self.string();
    return argv0 != nullptr ? argv0 : "";
}
