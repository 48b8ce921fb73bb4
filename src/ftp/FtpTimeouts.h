#pragma once

#include <chrono>

// How long the client waits on a silent server before it gives up. The defaults suit a real
// server; tests pass short ones so that their dead-server cases end quickly.
struct FtpTimeouts {
    std::chrono::milliseconds connect{30000};  // TCP connect and the wait for an active-mode peer
    std::chrono::milliseconds idle{60000};     // a reply, from its first byte; 1 KiB of a transfer
    std::chrono::milliseconds cleanup{2000};   // ABOR's answer, QUIT, any wait after a stop
    // A data connection asked ahead is used within this or asked for afresh: servers let go
    // of an unused passive port after a while (pyftpdlib after 30 s).
    std::chrono::milliseconds preparedAge{15000};
};
