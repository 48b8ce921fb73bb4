#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// A TCP relay on 127.0.0.1 in front of a server's control port that keeps every byte the
// client sends and the server answers, as a capture on the wire would see them. It serves
// one connection at a time.
// (Passive data connections go to the server directly: the server names its own port.)
class RecordingRelay {
public:
    explicit RecordingRelay(int serverPort);
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    // Everything the clients sent so far, over all connections.
    std::string ClientBytes() const;
    // Everything the server sent back so far, over all connections.
    std::string ServerBytes() const;

private:
    void Serve();
    void Relay(int client);

    int m_nServerPort;
    int m_nListener = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStopping{false};
    mutable std::mutex m_mutex;
    std::string m_strClientBytes;
    std::string m_strServerBytes;
    std::thread m_thread;
};
