// Between Beast's messages and the routes' plain values: what the routes
// are given of a request, what goes out of an answer, and which refusal a
// request that cannot be read is owed.
#include "webmessages.h"

#include <boost/beast/http/error.hpp>

#include <gtest/gtest.h>

namespace http = boost::beast::http;

namespace {

// Beast writes the version as ten times the major number plus the minor, so 11 is HTTP/1.1. The
// target goes in as it stands, unchecked, which lets the tests pass ones that are no valid URI. No
// header field is set.
BeastRequest requestFor(const std::string &target)
{
    BeastRequest message{http::verb::get, target, 11};
    return message;
}

struct QueryCase
{
    const char *target;
    const char *path;
    std::map<std::string, std::string> query;
};

TEST(WebMessages, TargetIsDecoded)
{
    // Path and query are split, then decoded: %3A becomes a colon, a plus in the query a blank,
    // and %C3%BC the two UTF-8 bytes of one letter. A parameter without an equals sign counts as
    // present and empty, like one with nothing after it. A target in absolute form loses its
    // scheme and host.
    const QueryCase cases[] = {
        {"/", "/", {}},
        {"/api/sessions?user=alice&host=pc1", "/api/sessions", {{"user", "alice"}, {"host", "pc1"}}},
        // The first of a repeated parameter counts.
        {"/api/sessions?user=alice&user=bob", "/api/sessions", {{"user", "alice"}}},
        {"/api/sessions?at=2026-03-10+14%3A30&user=J%C3%BCrgen", "/api/sessions",
         {{"at", "2026-03-10 14:30"}, {"user", "J\xC3\xBCrgen"}}},
        {"/office%2Ecss", "/office.css", {}},
        {"/api/usage?from&to=", "/api/usage", {{"from", ""}, {"to", ""}}},
        {"http://example.test/api/now?x=1", "/api/now", {{"x", "1"}}},
    };
    for (const QueryCase &c : cases) {
        const std::optional<WebRequest> request = webRequestOf(requestFor(c.target), "10.1.2.3");
        // Stops the test here, since the lines below dereference the optional.
        ASSERT_TRUE(request) << c.target;
        EXPECT_EQ(request->path, c.path) << c.target;
        EXPECT_EQ(request->query, c.query) << c.target;
    }
    // A percent sign without two hex digits, or a bare blank, gives no request at all instead of a
    // partly decoded one.
    EXPECT_FALSE(webRequestOf(requestFor("/a%zz"), "10.1.2.3"));
    EXPECT_FALSE(webRequestOf(requestFor("/a b"), "10.1.2.3"));
}

TEST(WebMessages, HeaderFieldsTheRoutesAsk)
{
    BeastRequest message{http::verb::post, "/api/login", 11};
    message.set(http::field::host, "office.example:8513");
    // insert adds a second Cookie line where set would replace the first; the routes get both as
    // one value, joined by "; ".
    message.insert(http::field::cookie, "a=1; b=2");
    message.insert(http::field::cookie, "key=secret");
    message.set(http::field::authorization, "Bearer abc");
    message.set(http::field::content_type, "application/x-www-form-urlencoded");
    message.body() = "key=secret";
    const std::optional<WebRequest> request = webRequestOf(message, "::ffff:10.1.2.3");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->client, "::ffff:10.1.2.3");
    EXPECT_EQ(request->host, "office.example:8513");
    EXPECT_EQ(request->cookie, "a=1; b=2; key=secret");
    EXPECT_EQ(request->authorization, "Bearer abc");
    EXPECT_EQ(request->contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(request->body, "key=secret");
    // Lines are counted, not names: Host, two Cookie, Authorization and Content-Type make five.
    EXPECT_EQ(request->headerCount, 5u);

    // An absent header reads as an empty string, so the routes cannot tell it from an empty one.
    const std::optional<WebRequest> bare = webRequestOf(requestFor("/"), "10.1.2.3");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->method, "GET");
    EXPECT_EQ(bare->host, "");
    EXPECT_EQ(bare->cookie, "");
    EXPECT_EQ(bare->headerCount, 0u);
}

TEST(WebMessages, AnswerGoesOutAsDecided)
{
    WebResponse answer;
    answer.status = 405;
    answer.contentType = "text/plain; charset=utf-8";
    answer.body = "only GET\n";
    answer.headers = {{"Allow", "GET, HEAD"}};
    // The last two arguments are whether the request was a HEAD and whether the connection is
    // kept.
    const BeastResponse full = messageOf(answer, 11, false, true);
    EXPECT_EQ(full.result_int(), 405u);
    EXPECT_EQ(full[http::field::allow], "GET, HEAD");
    EXPECT_EQ(full[http::field::content_length], "9");
    EXPECT_EQ(full.body(), "only GET\n");
    EXPECT_TRUE(full.keep_alive());
    // For HEAD the body is dropped but the length stays that of the full answer, the nine bytes of
    // "only GET\n".
    const BeastResponse head = messageOf(answer, 11, true, false);
    EXPECT_EQ(head[http::field::content_length], "9");
    EXPECT_EQ(head.body(), "");
    EXPECT_EQ(head[http::field::connection], "close");
}

TEST(WebMessages, RefusalOwedForAnUnreadableRequest)
{
    struct Case
    {
        http::error error;
        bool lineEnded;
        int status;
    };
    // The same header_limit gives 414 while the request line is unfinished, as the target is then
    // what is too long, and 431 once it has ended. Status 0 means that no answer is owed: the
    // client has gone.
    const Case cases[] = {
        {http::error::header_limit, false, 414}, {http::error::header_limit, true, 431},
        {http::error::buffer_overflow, true, 431}, {http::error::body_limit, true, 413},
        {http::error::bad_method, true, 400},    {http::error::bad_field, true, 400},
        {http::error::end_of_stream, false, 0},  {http::error::partial_message, true, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(refusalForReadError(http::make_error_code(c.error), c.lineEnded), c.status) << int(c.error);
    // The timeout comes from Beast's own error category, not the HTTP one, so it cannot stand in
    // the table above.
    EXPECT_EQ(refusalForReadError(boost::beast::error::timeout, true), 0);
    const WebResponse refusal = serverRefusal(503);
    EXPECT_EQ(refusal.status, 503);
    // The pair has to match in name and value, letter case included.
    EXPECT_NE(std::find(refusal.headers.begin(), refusal.headers.end(),
                        std::pair<std::string, std::string>{"Retry-After", "30"}),
              refusal.headers.end());
    EXPECT_NE(std::find(refusal.headers.begin(), refusal.headers.end(),
                        std::pair<std::string, std::string>{"X-Frame-Options", "DENY"}),
              refusal.headers.end());
}

} // namespace
