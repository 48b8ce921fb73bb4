/*
 * Gives each test a scripted server and a client session of its own, so one test's faults can't
 * reach the next. A test scripts replies on m_server, logs in through Connect and then compares
 * the commands the server recorded with what it expects.
 */
#pragma once

// The client against the scripted server, logged in once per test: what the fault suites
// share.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/FtpFileFind.h"
#include "ftp/InternetSession.h"
#include "support/ScriptedFtpServer.h"

// A plain file with a clock time and a directory with a year, the two date forms of a Unix-style
// listing.
inline const std::string kListing =
    "-rw-r--r-- 1 u g 3 Jan  5 12:00 one.txt\r\n"
    "drwxr-xr-x 2 u g 4096 Jan  5  2020 two\r\n";

class FtpFaultTest : public ::testing::Test {
protected:
    CFtpConnection& Connect(bool passive = true)
    {
        return *m_session.GetFtpConnection(m_server.Address(), "test", "secret", 0, passive);
    }
    bool ListsAnything(CFtpConnection& connection)
    {
        CFtpFileFind finder(connection);
        return finder.FindFile();
    }
    // The commands after the login.
    std::vector<std::string> CommandsAfterLogin() const
    {
        std::vector<std::string> commands = m_server.Commands();
        const auto pass = std::find_if(commands.begin(), commands.end(),
                                       [](const std::string& line) { return line.starts_with("PASS "); });
        // {"AUTH TLS", "USER test", "PASS secret", "PWD"} becomes {"PWD"}; with no PASS the whole
        // list goes.
        commands.erase(commands.begin(), pass == commands.end() ? pass : pass + 1);
        return commands;
    }

    ScriptedFtpServer m_server;  // outlives the session
    CInternetSession m_session{"Marovinde", FtpTimeouts{std::chrono::seconds(5), std::chrono::seconds(1)}};
};
