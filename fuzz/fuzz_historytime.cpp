// The times tavrin-web's command line and its page take (--from, --to, --at
// and their query parameters), over any bytes, in a zone with daylight
// saving. Besides not crashing, however long the text: nothing longer than
// the longest form is taken; what is taken starts as a date does and lies
// within the years a date may name; and the end of a range a text names
// never lies before its start.
#include "historytime.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// 1970-01-01 less the largest offset east, 9999-12-31 23:59:59 plus the
// largest offset west.
constexpr int64_t Earliest = -(23 * 3600 + 59 * 60);
constexpr int64_t Latest = 253402300799 + 23 * 3600 + 59 * 60;

void require(bool holds, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto start = parseHistoryTime(text);
    const auto end = parseHistoryTimeEnd(text);
    require(start.has_value() == end.has_value(), "a text is a time for both ends or for neither");
    if (!start)
        return 0;
    require(text.size() <= LongestHistoryTime, "nothing past the longest form is taken");
    require(text.size() >= 10 && isDigit(text[0]) && isDigit(text[3]) && text[4] == '-' && text[7] == '-',
            "what is taken starts with a date");
    require(*start >= Earliest && *end <= Latest, "a time within the years a date may name");
    require(*start <= *end, "a range's end never lies before its start");
    return 0;
}
