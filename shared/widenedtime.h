#pragma once

#include <cstdint>

// A record's times are 32 bits wide, and the signed reading ends in January
// 2038: a later time read so comes out in 1901. Read around a time known to
// be near (the moment of reading), the 32 bits name exactly one time within
// 68 years either side of it, which holds every time a record can carry
// from 1970 through 2106.

// The Unix time within [near - 2^31, near + 2^31) whose low 32 bits are
// `field`'s.
int64_t widenedUnixTime(int32_t field, int64_t near);
