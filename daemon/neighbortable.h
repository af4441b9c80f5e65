#pragma once

#include <array>
#include <cstdint>
#include <string>

// One send target of the announcement.
struct neighbor
{
    std::string Address; // dotted decimal, at most 15 characters
};

// Room for every host of a /24; slots are filled from 0 upwards without gaps.
using NeighborTable = std::array<neighbor, 256>;

// Fills `table` with the other addresses 1..253 of the /24 around
// `ownAddress`, ascending, and returns how many it stored. The prefix is the
// own address (cut to 15 characters) up to its last '.' before the final
// character; without one there is no subnet to address and the table is
// empty.
uint8_t buildNeighborTable(const std::string &ownAddress, NeighborTable &table);
