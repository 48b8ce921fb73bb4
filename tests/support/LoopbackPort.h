#pragma once

// A loopback TCP port that nothing listens on at the moment of the call.
int FreeLoopbackPort();

// A loopback TCP port held bound but not listening for the object's life: a connection to it
// is refused, and no server started meanwhile (by a test running beside this one) can take
// it, as it could take a port FreeLoopbackPort merely found free.
class RefusingLoopbackPort {
public:
    RefusingLoopbackPort();
    ~RefusingLoopbackPort();
    RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;
    int Port() const { return m_nPort; }

private:
    int m_nSocket = -1;
    int m_nPort = 0;
};
