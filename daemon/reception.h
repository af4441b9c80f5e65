#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Turns a received datagram (network byte order, at most 1068 bytes) into
// the bytes of its spool file, in place, and returns that file's name.
//
// The header and every whole entry go to spool byte order; a trailing
// partial entry is kept as it came. wd_recvtime becomes `now`. The datagram
// is refused (nullopt, bytes untouched) when it is shorter than the header,
// whose host name and time fields it would not even fill, or when its host
// name cannot safely name a file in the spool directory of either edition:
// empty, holding anything but printable ASCII, or one of \ / : * ? < > | ",
// or ending in a dot or a blank, which Windows strips ("." and ".." too).
std::optional<std::string> acceptDatagram(std::span<uint8_t> datagram, int32_t now);
