#include "spoolorder.h"

#include <algorithm>

namespace {

unsigned char lower(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

} // namespace

// One pass over the names: listing a large spool sorts them, and a
// comparison that walks both names up to three times shows in its time. The
// first difference with case ignored decides, then the length; names that
// differ only in case go by their first differing byte.
bool spoolNameLess(const std::string &a, const std::string &b)
{
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t firstByteDifference = common;
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] == b[i])
            continue;
        const unsigned char x = lower(a[i]);
        const unsigned char y = lower(b[i]);
        if (x != y)
            return x < y;
        if (firstByteDifference == common)
            firstByteDifference = i;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return firstByteDifference < common
           && static_cast<unsigned char>(a[firstByteDifference]) < static_cast<unsigned char>(b[firstByteDifference]);
}
