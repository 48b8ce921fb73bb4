/*
 * Checks how the config and state folders follow from the XDG variables, from HOME, and from the
 * account's entry where HOME is unset. Each test sets up the environment with ScopedEnv objects
 * before it asks for a folder, and the end of their scope puts the old values back. The
 * environment belongs to the whole process, so the threaded test changes it before its threads
 * start and joins them before it is restored.
 */
#include "platform/ConfigPaths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets or clears one environment variable for the test's duration.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // Copied before the change, since setenv or unsetenv may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        // An empty m_old means the variable was not set, which differs from set to "": the first
        // is unset again, the second restored as empty.
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // The pointer is kept, not the text, so the name must outlive the object; string literals do.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(ConfigPaths, PrefersAnAbsoluteXdgConfigHome)
{
    ScopedEnv home("HOME", "/home/taro");
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/cfg");
        EXPECT_EQ(ConfigDirectory(), "/srv/cfg");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");  // not absolute: ignored
        EXPECT_EQ(ConfigDirectory(), "/home/taro/.config");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "");
        EXPECT_EQ(ConfigDirectory(), "/home/taro/.config");
    }
}

TEST(ConfigPaths, WithoutHomeUsesThePasswordDatabase)
{
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    const passwd* entry = getpwuid(getuid());
    const std::string expected = entry != nullptr && entry->pw_dir[0] != '\0'
                                     ? std::string(entry->pw_dir) + "/.config"
                                     : std::string(".config");
    EXPECT_EQ(ConfigDirectory(), expected);
    // rfind from position 0 can match only at the start, so this says that the path does not begin
    // with /tmp.
    EXPECT_NE(ConfigDirectory().rfind("/tmp", 0), 0u);
}

// Each of a run's further connections finds the home on a thread of its own, all at once.
TEST(ConfigPaths, WithoutHomeThreadsFindingTheHomeAtOnceEachReadTheirOwnEntry)
{
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    const std::optional<AccountEntry> account = AccountOf(getuid());
    ASSERT_TRUE(account);
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(account->home, entry->pw_dir);
    EXPECT_EQ(account->name, entry->pw_name);

    std::vector<std::string> found(4);
    std::vector<std::thread> threads;
    for (std::string& each : found)
        threads.emplace_back([&each] {
            // Without HOME each round reads the account's entry, and the repeated rounds make the
            // four threads' lookups overlap.
            for (int i = 0; i < 200; ++i) each = ConfigDirectory();
        });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& each : found) EXPECT_EQ(each, account->home + "/.config");
}

TEST(ConfigPaths, RunLogsGoUnderAnAbsoluteXdgStateHomeElseLocalState)
{
    ScopedEnv home("HOME", "/home/taro");
    {
        ScopedEnv xdg("XDG_STATE_HOME", "/srv/state");
        EXPECT_EQ(StateDirectory(), "/srv/state");
    }
    {
        ScopedEnv xdg("XDG_STATE_HOME", "relative/state");
        EXPECT_EQ(StateDirectory(), "/home/taro/.local/state");
    }
    // Needs no block of its own, as no other value follows.
    ScopedEnv xdg("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(StateDirectory(), "/home/taro/.local/state");
}

}  // namespace
