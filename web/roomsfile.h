#pragma once

// The rooms file: which machines stand in which room, so that the page can
// answer "is there a free machine in Lab B?". A plain text an administrator
// or a script writes:
//
//   # The second floor
//   [Lab B]
//   lab-b-*
//   plan = lab-b.svg
//   lab-b-01 = 120,80
//
// A line "[NAME]" starts a room; each following line is a host-name glob
// ("*" any run, "?" one character, case ignored), "plan = FILE" the room's
// floor plan (an SVG or PNG beside the rooms file) or "HOST = X,Y" a
// host's place on it in the picture's pixels. "#" starts a comment. Hosts
// in no room are "Other"; a host two rooms' globs match is the first's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RoomPlace
{
    std::string host; // lower-cased
    int64_t x = 0, y = 0;
};

struct Room
{
    std::string name;
    std::vector<std::string> globs; // lower-cased
    std::string plan;               // the file as written, or empty
    std::vector<RoomPlace> places;
};

struct RoomsFile
{
    std::vector<Room> rooms;
};

// The rooms in `text`, or nothing and `problem` ("line 4: ...") at the first
// fault. `planExists` says whether a plan named in it can be read.
std::optional<RoomsFile> parseRoomsFile(const std::string &text, std::string &problem,
                                        bool (*planExists)(const std::string &) = nullptr);

// Whether `host` matches `glob` (lower-cased), case ignored.
bool globMatches(const std::string &glob, const std::string &host);

// The index of the first room whose globs match `host`, or -1: "Other".
int roomOf(const RoomsFile &rooms, const std::string &host);
