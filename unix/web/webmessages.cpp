/*
 * Turns a parsed HTTP message into the plain request the routes take, and a plain answer back into
 * a message ready to write. For a request that could not be read, the read error yields a status,
 * and the status picks the refusal's text and headers. A refusal is a plain answer too, so it
 * needs the same conversion before it is written.
 */
#include "webmessages.h"

#include "webroutes.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/url/parse.hpp>
// Boost.URL's compiled part, built into this one file of the program.
#include <boost/url/src.hpp>

namespace http = boost::beast::http;
namespace urls = boost::urls;

namespace {

std::string fieldOf(const BeastRequest &message, http::field name)
{
    const auto found = message.find(name);
    return found == message.end() ? std::string() : std::string(found->value());
}

std::string refusalText(int status)
{
    switch (status) {
    // The number is written out here, so it must follow ConnectionLimits::bodyBytes when that
    // changes.
    case 413:
        return "a request's body may be at most 4096 bytes";
    case 414:
        return "the request's target is too long";
    case 431:
        return "the request's header fields are too many or too long";
    case 500:
        return "the server could not answer";
    case 503:
        return "too many open pages";
    default:
        return "this is no request this server reads";
    }
}

} // namespace

std::optional<WebRequest> webRequestOf(const BeastRequest &message, std::string client)
{
    const auto target = urls::parse_uri_reference(message.target());
    if (!target)
        return std::nullopt;
    WebRequest request;
    request.method = std::string(message.method_string());
    request.path = target->path();
    urls::encoding_opts decoding;
    decoding.space_as_plus = true;
    for (const urls::param &parameter : target->params(decoding))
        request.query.emplace(parameter.key, parameter.value); // the first of a repeated one stays
    request.client = std::move(client);
    // Counts field lines: a name sent twice counts twice.
    request.headerCount = std::size_t(std::distance(message.begin(), message.end()));
    request.host = fieldOf(message, http::field::host);
    // Cookies may come in several fields; "a=1" and "b=2" are joined to "a=1; b=2".
    const auto [first, last] = message.equal_range(http::field::cookie);
    for (auto field = first; field != last; ++field)
        request.cookie += (request.cookie.empty() ? "" : "; ") + std::string(field->value());
    request.authorization = fieldOf(message, http::field::authorization);
    request.contentType = fieldOf(message, http::field::content_type);
    request.body = message.body();
    return request;
}

BeastResponse messageOf(WebResponse answer, unsigned version, bool head, bool keepAlive)
{
    BeastResponse message;
    message.version(version);
    message.result(unsigned(answer.status));
    message.set(http::field::content_type, answer.contentType);
    // insert adds beside a field of the same name where set would replace it, so repeated names
    // survive.
    for (const auto &[name, value] : answer.headers)
        message.insert(name, value);
    // Needs the version set above, by which Beast decides whether a Connection field is called
    // for.
    message.keep_alive(keepAlive);
    // For a HEAD the body stays empty, so its length is set by hand; prepare_payload would
    // announce 0.
    if (head) {
        message.content_length(answer.body.size());
    } else {
        message.body() = std::move(answer.body);
        message.prepare_payload();
    }
    return message;
}

WebResponse serverRefusal(int status)
{
    WebResponse response;
    response.status = status;
    response.body = refusalText(status) + '\n';
    if (status == 503)
        response.headers.emplace_back("Retry-After", "30");
    for (const auto &header : securityHeaders())
        response.headers.push_back(header);
    return response;
}

int refusalForReadError(const boost::beast::error_code &error, bool requestLineEnded)
{
    // These ends and the limits below share the HTTP error category with malformed input, so they
    // must be tested before the general 400.
    if (error == http::error::end_of_stream || error == http::error::partial_message)
        return 0;
    if (error == http::error::header_limit || error == http::error::buffer_overflow)
        return requestLineEnded ? 431 : 414;
    if (error == http::error::body_limit)
        return 413;
    if (error.category() == http::make_error_code(http::error::bad_method).category())
        return 400;
    return 0;
}

std::string firstStreamEvent(uint64_t count)
{
    // The retry time is in milliseconds; the blank line ends the event, and without it the browser
    // would hold the event back.
    return "retry: 2000\nevent: change\ndata: " + std::to_string(count) + "\n\n";
}

std::string changeStreamEvent(uint64_t count)
{
    return "event: change\ndata: " + std::to_string(count) + "\n\n";
}

std::string quietStreamComment()
{
    return ": still here\n\n";
}
