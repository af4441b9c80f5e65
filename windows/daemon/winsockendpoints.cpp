/*
 * Builds a factory that, for each window, makes a server and a client endpoint and a function that
 * passes socket messages to the server.
 */
#include "winsockendpoints.h"

#include "udpclient.h"
#include "udpserver.h"

DaemonComponents::EndpointFactory winsockEndpoints(const WinsockStartup &winsock)
{
    return [&winsock](HWND window, UINT message, DaemonComponents::DataEvent onData,
                      DaemonComponents::ErrorEvent onError) {
        // Winsock's state is asked at each error, not once when the endpoints are made.
        DaemonComponents::ErrorEvent reported = [&winsock, onError](int code, const std::string &text) {
            if (winsock.started())
                onError(code, text);
        };
        auto server = std::make_unique<UdpServer>(window, message, std::move(onData), std::move(reported));
        // Taken before the move below empties server.
        UdpServer *notified = server.get();
        return DaemonComponents::Endpoints{
            std::move(server), std::make_unique<UdpClient>(UdpClient::ErrorHandler{}),
            [notified](WPARAM wParam, LPARAM lParam) { notified->dispatch(wParam, lParam); }};
    };
}
