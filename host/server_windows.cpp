// The server's Windows side: Winsock, the listener, and Ctrl+C, Ctrl+Break and the console's
// close as the requests to stop. Windows sets no limit on a process's sockets that a spare
// could work around: when accept finds no memory for one, the listener is paused instead.
#include <winsock2.h>  // and windows.h, after it: before it, windows.h brings the old Winsock

#include <mutex>

#include "server.h"
#include "socket_helpers.h"

namespace {

// Winsock's message for an error code, without its line break.
std::string SystemMessage(int code) {
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message + " (error " + std::to_string(code) + ")";
}

// The system calls the console's handler on a thread of its own, for the life of the process:
// the loop it stops is set while one serves, under the lock, so the handler never reaches a
// server that is gone.
std::mutex g_stopLock;
EventLoop *g_firstLoop = nullptr;  // under g_stopLock

BOOL WINAPI OnConsoleEvent(DWORD event) {
    {
        std::lock_guard<std::mutex> hold(g_stopLock);
        if (g_firstLoop != nullptr) g_firstLoop->Stop();
    }
    // Windows ends the process when the handler of a closing console returns: it waits here
    // instead, until the server has stopped and main has returned (which ends this thread too),
    // or the system's own time for it runs out.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

const SOCKET kNoSocket = INVALID_SOCKET;

SOCKET Handle(Reactor::Socket socket) { return static_cast<SOCKET>(socket); }

}  // namespace

Server::~Server() {
    {
        std::lock_guard<std::mutex> hold(g_stopLock);
        g_firstLoop = nullptr;
    }
    loops_.clear();
    if (Handle(listen_) != kNoSocket) closesocket(Handle(listen_));
    WSACleanup();
}

bool Server::OpenListener(std::string *error) {
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        *error = "cannot start Winsock: " + SystemMessage(started);
        return false;
    }
    sockaddr_storage address;
    socklen_t length = 0;
    if (!ParseSocketAddress(options_.bind, options_.port, &address, &length)) {
        *error = "not an IPv4 or IPv6 address: " + options_.bind;
        return false;
    }
    const SOCKET s = socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    listen_ = static_cast<Reactor::Socket>(s);
    // Windows lets a listener rebind over connections that linger in TIME_WAIT without being
    // asked (what SO_REUSEADDR asks of Linux), and its SO_REUSEADDR would let another program
    // take the port over: the port is taken for this program alone instead.
    const BOOL on = TRUE;
    u_long nonBlocking = 1;
    if (s == kNoSocket ||
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on),
                   sizeof on) != 0 ||
        bind(s, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(s, SOMAXCONN) != 0 ||
        ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        *error = "cannot listen on " + options_.bind + " port " + std::to_string(options_.port) +
                 ": " + SystemMessage(WSAGetLastError());
        return false;
    }
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = PortOf(address);
    return true;
}

void Server::CloseListener() {
    closesocket(Handle(listen_));
    listen_ = static_cast<Reactor::Socket>(kNoSocket);
}

// Nothing to block: the console's events come on a thread of the system's, never a loop's.
void Server::BlockStopRequests() {}

bool Server::WatchListenerAndStopRequests(std::string *error) {
    listening_ = loops_[0]->Watch(listen_, OnListener, this);
    if (listening_ == nullptr) {
        *error = "cannot set up the event loop: " + SystemMessage(WSAGetLastError());
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(g_stopLock);
        g_firstLoop = loops_[0].get();
    }
    if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
        *error = "cannot watch for Ctrl+C: " + SystemMessage(static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

Server::Accepted Server::AcceptOne(Reactor::Socket *socket, sockaddr_storage *peer) {
    int length = sizeof *peer;
    const SOCKET s = accept(Handle(listen_), reinterpret_cast<sockaddr *>(peer), &length);
    if (s != kNoSocket) {
        // It inherits the listener's event selection, which would keep it from being made
        // blocking or not and has no business with it: the reactor submits its operations.
        WSAEventSelect(s, nullptr, 0);
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        *socket = static_cast<Reactor::Socket>(s);
        return Accepted::kSocket;
    }
    switch (WSAGetLastError()) {
        case WSAEINTR:
        case WSAECONNRESET:  // reset by its client while queued
            return Accepted::kRetry;
        case WSAEMFILE:
        case WSAENOBUFS:
            return Accepted::kPause;
        default:
            return Accepted::kNone;  // WSAEWOULDBLOCK
    }
}
