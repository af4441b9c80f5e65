#include "roomsfile.h"

#include <charconv>

namespace {

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Names as hosts have them, and the glob's two wildcards.
bool globCharacters(const std::string &text, bool wildcards)
{
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                        || c == '_' || c == '.';
        if (!plain && !(wildcards && (c == '*' || c == '?')))
            return false;
    }
    return !text.empty();
}

bool readCoordinate(const std::string &text, int64_t &value)
{
    const std::string t = trimmed(text);
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    return !t.empty() && error == std::errc() && end == t.data() + t.size() && value >= 0 && value <= 100000;
}

} // namespace

bool globMatches(const std::string &glob, const std::string &host)
{
    // The classic two-pointer match: a "*" remembers where to resume.
    std::size_t g = 0, h = 0, star = std::string::npos, resume = 0;
    const auto same = [](char a, char b) {
        return a == b || (b >= 'A' && b <= 'Z' && a == char(b - 'A' + 'a'));
    };
    while (h < host.size()) {
        if (g < glob.size() && (glob[g] == '?' || same(glob[g], host[h]))) {
            ++g;
            ++h;
        } else if (g < glob.size() && glob[g] == '*') {
            star = g++;
            resume = h;
        } else if (star != std::string::npos) {
            g = star + 1;
            h = ++resume;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*')
        ++g;
    return g == glob.size();
}

int roomOf(const RoomsFile &rooms, const std::string &host)
{
    for (std::size_t r = 0; r < rooms.rooms.size(); ++r)
        for (const std::string &glob : rooms.rooms[r].globs)
            if (globMatches(glob, host))
                return int(r);
    return -1;
}

std::optional<RoomsFile> parseRoomsFile(const std::string &text, std::string &problem,
                                        bool (*planExists)(const std::string &))
{
    RoomsFile file;
    std::size_t start = 0;
    int number = 0;
    const auto fault = [&](const std::string &what) {
        problem = "line " + std::to_string(number) + ": " + what;
        return std::nullopt;
    };
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        if (line.front() == '[') {
            const std::string name = trimmed(line.substr(1, line.size() - 2));
            if (line.back() != ']' || name.empty() || name.size() > 64)
                return fault("a room is \"[NAME]\", a name of 1 to 64 characters");
            for (const Room &room : file.rooms)
                if (lower(room.name) == lower(name))
                    return fault("the room \"" + name + "\" again");
            if (lower(name) == "other")
                return fault("\"Other\" is the name of the hosts in no room");
            file.rooms.push_back({name, {}, {}, {}});
            continue;
        }
        if (file.rooms.empty())
            return fault("\"" + line.substr(0, 64) + "\" before any [Room]");
        Room &room = file.rooms.back();
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            if (!globCharacters(line, true) || line.size() > 255)
                return fault("\"" + line.substr(0, 64) + "\" is not a host-name pattern (letters, digits, - _ . "
                                                         "and the wildcards * ?)");
            room.globs.push_back(lower(line));
            continue;
        }
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if (lower(key) == "plan") {
            if (value.empty() || value.find('/') != std::string::npos)
                return fault("plan = FILE names a picture beside the rooms file");
            if (!room.plan.empty())
                return fault("a second plan for \"" + room.name + "\"");
            if (planExists && !planExists(value))
                return fault("the plan \"" + value + "\" cannot be read");
            room.plan = value;
            continue;
        }
        const std::size_t comma = value.find(',');
        RoomPlace place{lower(key), 0, 0};
        if (!globCharacters(key, false) || comma == std::string::npos
            || !readCoordinate(value.substr(0, comma), place.x) || !readCoordinate(value.substr(comma + 1), place.y))
            return fault("\"" + line.substr(0, 64) + "\": neither plan = FILE nor HOST = X,Y");
        if (room.plan.empty())
            return fault("a place for " + key + " before the room's plan");
        room.places.push_back(place);
    }
    return file;
}
