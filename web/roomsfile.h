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

// A plan's picture in its own pixels, as the places are given.
struct PlanSize
{
    int64_t width = 0, height = 0;
};

struct Room
{
    std::string name;
    std::vector<std::string> globs; // lower-cased
    std::string plan;               // the file as written, or empty
    std::vector<RoomPlace> places;
    PlanSize planSize{};
};

struct RoomsFile
{
    std::vector<Room> rooms;
    // What the file says twice without being wrong ("line 9: pc1 is in Lab
    // A already; the first room keeps it"), told once a reading.
    std::vector<std::string> notes{};
    // Where the plans are (the rooms file's folder); the reader sets it.
    std::string directory{};
};

// Reads the plan `name` beside the rooms file: its size, or nothing and why.
using PlanReader = std::optional<PlanSize> (*)(const std::string &name, std::string &why);

// The rooms in `text`, or nothing and `problem` ("line 4: ...") at the first
// fault. `readPlan` measures a plan named in it; without one, plans are not
// looked at and places not checked against them.
std::optional<RoomsFile> parseRoomsFile(const std::string &text, std::string &problem, PlanReader readPlan = nullptr);

// A plan's size from its bytes: a PNG's header, or an SVG's root element
// (width and height in pixels, else its viewBox). Nothing and why for
// anything else.
std::optional<PlanSize> pictureSize(const std::string &bytes, std::string &why);

// "image/svg+xml" or "image/png" by the name's ending, or empty: not a plan.
std::string planType(const std::string &name);

// Whether `host` matches `glob` (lower-cased), case ignored.
bool globMatches(const std::string &glob, const std::string &host);

// The index of the first room whose globs match `host`, or -1: "Other".
int roomOf(const RoomsFile &rooms, const std::string &host);
