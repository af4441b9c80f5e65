#pragma once

// Winsock for the program's lifetime: started by the constructor, cleaned up
// by the destructor. A program creates one before its windows. When Winsock
// cannot be started nothing is said at once (no window is there to own a
// box yet); the owner asks started() and reports it when it sees fit.
class WinsockStartup
{
public:
    WinsockStartup();
    ~WinsockStartup();
    WinsockStartup(const WinsockStartup &) = delete;
    WinsockStartup &operator=(const WinsockStartup &) = delete;

    bool started() const { return m_error == 0; }
    // WSAStartup's result: 0 or the Winsock error code.
    int error() const { return m_error; }

private:
    int m_error;
};
