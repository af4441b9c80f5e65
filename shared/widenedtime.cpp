#include "widenedtime.h"

int64_t widenedUnixTime(int32_t field, int64_t near)
{
    // The distance from `near` to the field, modulo 2^32, taken as the
    // shorter way round.
    const uint32_t distance = uint32_t(field) - uint32_t(uint64_t(near));
    return near + int64_t(int32_t(distance));
}
