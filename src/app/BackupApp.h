#pragma once

#include <string>

#include "platform/ProgramName.h"

// The application object: starts the socket layer, runs the main dialog modally and ends
// when the dialog ends. appName is what the program calls itself (box captions, the FTP
// agent, the profile's name); profilePath, when not empty, is the profile to use instead of
// the one in the configuration folder.
class CBackupApp {
public:
    explicit CBackupApp(std::string appName, std::string profilePath = {});
    virtual ~CBackupApp() = default;

    // Start-up and the whole life of the main dialog. Returns false in every case: nothing
    // is left to run once it returns.
    virtual bool InitInstance();

    const std::string& AppName() const { return m_strAppName; }

protected:
    // Prepares the process for sockets; false when that is impossible.
    virtual bool StartSockets();

private:
    std::string m_strAppName;
    std::string m_strProfilePath;
};
