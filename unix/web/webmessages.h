#pragma once

// Between HTTP messages as Boost.Beast parses and writes them and the plain
// values the routes decide on: the request's fields, the answer's message,
// the server's own refusals and the event stream's texts. Plain functions,
// so the server's sockets only carry what is decided here.

#include "webexchange.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <optional>
#include <string>

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
using BeastResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The request as the routes see it: the path and the query decoded (the
// first of a repeated parameter counts, "+" is a blank), the header fields
// the routes ask for. Nothing when the target is no URI.
std::optional<WebRequest> webRequestOf(const BeastRequest &message, std::string client);

// The answer as it goes out: its status, type, headers and body, or for a
// HEAD the length alone. `keepAlive` false says "Connection: close".
BeastResponse messageOf(WebResponse answer, unsigned version, bool head, bool keepAlive);

// The server's own answer to a request it will not hand to the routes (400,
// 413, 414, 431, 503): a line of text and the security headers every answer
// carries.
WebResponse serverRefusal(int status);

// The refusal owed for a request that could not be read: 400, 413, 414 or
// 431, or 0 when there is nobody to answer (the client left, the deadline
// passed, the socket failed). `requestLineEnded` tells whether the request
// line was read whole before the limit, which tells a long target
// from long header fields.
int refusalForReadError(const boost::beast::error_code &error, bool requestLineEnded);

// The event stream's texts: the first event (the page reads the present
// then, and retries after 2 s when the stream breaks), one per change, and
// the comment of a quiet while, which keeps proxies from closing the
// connection and finds a dead page by the failing write.
std::string firstStreamEvent(uint64_t count);
std::string changeStreamEvent(uint64_t count);
std::string quietStreamComment();
