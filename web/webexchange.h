#pragma once

// One request and its answer as plain values, so that what the server answers
// is decided without a socket and tested as a table.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct WebRequest
{
    std::string method; // "GET", "HEAD", ...
    std::string path;   // without the query
    std::map<std::string, std::string> query;
    std::string client; // the peer's address as the socket gives it: "10.1.2.3", "::ffff:10.1.2.3", "::1"
    std::size_t headerCount = 0;
    // The headers the routes decide on, as sent ("" when absent): the name
    // the client asked for, and the history's key as a cookie or a bearer.
    std::string host = {};
    std::string cookie = {};        // every Cookie field, joined by "; "
    std::string authorization = {}; // "Bearer ..."
    std::string body = {};          // a POST's, at most a few KiB: the server refuses more
    std::string contentType = {};   // the body's
};

struct WebResponse
{
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The answer is the event stream: the server keeps the connection and
    // sends each change.
    bool eventStream = false;
};
