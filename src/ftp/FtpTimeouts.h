#pragma once

#include <chrono>

// How long the client waits on a silent server before it gives up. The defaults suit a real
// server; tests pass short ones so that their dead-server cases end quickly.
struct FtpTimeouts {
    std::chrono::milliseconds connect{30000};  // TCP connect and the wait for an active-mode peer
    std::chrono::milliseconds idle{60000};     // a reply, from its first byte; 1 KiB of a transfer
    std::chrono::milliseconds cleanup{2000};   // ABOR's answer, QUIT, any wait after a stop
    // A data connection asked ahead is begun within this of asking, or the port is let go of
    // and asked for afresh: servers let go of a passive port nobody connects to after a
    // while (pyftpdlib after 30 s, saying so unasked). Once made, it keeps while it is quiet.
    std::chrono::milliseconds preparedAge{15000};
};
