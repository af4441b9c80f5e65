/*
 * Reads the text that sorts hosts into rooms, with an optional plan picture for a room and places
 * on it, and finds a host's room by its name. parseRoomsFile goes line by line and stops at the
 * first fault, so a file is taken whole or not at all; a pattern an earlier room covers is only
 * noted. Patterns are lower-cased as they are stored, which globMatches counts on, and roomOf
 * takes the first room that fits. planType and pictureSize judge a plan by its name and first
 * bytes or root element, without decoding the picture.
 */
#include "roomsfile.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace {

std::string trimmed(const std::string &text)
{
    // The carriage return counts as a blank, so a file with CRLF line ends reads the same.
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
    // Empty text is refused, or "= 3,4" would place a host without a name.
    return !text.empty();
}

bool readCoordinate(const std::string &text, int64_t &value)
{
    const std::string t = trimmed(text);
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The number must be the whole text: "12px" stops at the "p" and is refused.
    return !t.empty() && error == std::errc() && end == t.data() + t.size() && value >= 0 && value <= 100000;
}

} // namespace

// The whole host must fit, not a part of it. Only the host's letters are lowered here, so the glob
// must be lower-case already: "PC*" would miss "pc1".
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
            // The star takes one more character and matching starts again behind it. For "a*bc" on
            // "abbc", "c" fails against the second "b"; the star then takes the first "b", and
            // "bc" fits the rest.
            g = star + 1;
            h = ++resume;
        } else {
            return false;
        }
    }
    // The host is used up, and only stars can still match nothing.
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
    // viewAnswer counts the hosts with -1 as Other.
    return -1;
}

std::string planType(const std::string &name)
{
    const std::string low = lower(name);
    const auto ends = [&low](const std::string &tail) {
        // The name must be longer than the ending, so ".svg" alone has no type.
        return low.size() > tail.size() && low.compare(low.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends(".svg") ? "image/svg+xml" : ends(".png") ? "image/png" : "";
}

namespace {

// The number an SVG length begins with, in pixels: "640", "640px", "640.5";
// nothing for other units, which have no pixels to place by.
std::optional<int64_t> svgPixels(const std::string &text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const std::string unit(end, text.data() + text.size());
    // Written as a negation so that NaN, for which both comparisons are false, is refused too.
    if (error != std::errc() || !(value > 0 && value <= 100000) || !(unit.empty() || unit == "px"))
        return std::nullopt;
    // Rounded to the nearest pixel: 640.5 gives 641.
    return int64_t(value + 0.5);
}

std::optional<std::string> svgAttribute(const std::string &element, const std::string &name)
{
    for (std::size_t at = element.find(name); at != std::string::npos; at = element.find(name, at + 1)) {
        // The name must follow a blank, or "width" would be found inside "stroke-width".
        const bool starts = at > 0 && std::string_view(" \t\r\n").find(element[at - 1]) != std::string_view::npos;
        std::size_t i = at + name.size();
        while (i < element.size() && element[i] == ' ')
            ++i;
        if (!starts || i >= element.size() || element[i] != '=')
            continue;
        ++i;
        while (i < element.size() && element[i] == ' ')
            ++i;
        if (i >= element.size() || (element[i] != '"' && element[i] != '\''))
            return std::nullopt;
        const std::size_t close = element.find(element[i], i + 1);
        if (close == std::string::npos)
            return std::nullopt;
        return element.substr(i + 1, close - i - 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<PlanSize> pictureSize(const std::string &bytes, std::string &why)
{
    static const std::string PngSignature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.compare(0, 8, PngSignature) == 0) {
        // The signature takes 8 bytes, then the chunk's length 4 and its type 4, so the width is
        // at 16 and the height at 20; reading both needs 24 bytes.
        if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0) {
            why = "a PNG without its header";
            return std::nullopt;
        }
        const auto word = [&bytes](std::size_t at) {
            int64_t value = 0;
            // Most significant byte first: 0, 0, 2, 128 gives 2 * 256 + 128 = 640. Without the
            // cast, a byte from 128 up could count as negative.
            for (std::size_t i = at; i < at + 4; ++i)
                value = value * 256 + static_cast<unsigned char>(bytes[i]);
            return value;
        };
        const PlanSize size{word(16), word(20)};
        if (size.width < 1 || size.height < 1 || size.width > 100000 || size.height > 100000) {
            why = "a PNG of no usable size";
            return std::nullopt;
        }
        return size;
    }
    const std::size_t root = bytes.find("<svg");
    const std::size_t close = root == std::string::npos ? root : bytes.find('>', root);
    if (close == std::string::npos) {
        why = "neither a PNG nor an SVG picture";
        return std::nullopt;
    }
    const std::string element = bytes.substr(root, close - root);
    const auto width = svgAttribute(element, "width"), height = svgAttribute(element, "height");
    // Both must be in pixels; with "100%" or "20mm" the viewBox is asked instead.
    if (width && height) {
        if (const auto w = svgPixels(*width), h = svgPixels(*height); w && h)
            return PlanSize{*w, *h};
    }
    if (const auto box = svgAttribute(element, "viewBox")) {
        double x = 0, y = 0, w = 0, h = 0;
        // The starred parts skip blanks or commas and are not counted, so 4 means that all four
        // numbers were read: "0 0 640 480" gives 640 by 480.
        if (std::sscanf(box->c_str(), "%lf%*[ ,]%lf%*[ ,]%lf%*[ ,]%lf", &x, &y, &w, &h) == 4 && w > 0 && h > 0
            && w <= 100000 && h <= 100000)
            return PlanSize{int64_t(w + 0.5), int64_t(h + 0.5)};
    }
    why = "an SVG without a size in pixels (width and height, or a viewBox)";
    return std::nullopt;
}

std::optional<RoomsFile> parseRoomsFile(const std::string &text, std::string &problem, PlanReader readPlan)
{
    RoomsFile file;
    std::size_t start = 0;
    int number = 0;
    const auto fault = [&](const std::string &what) {
        problem = "line " + std::to_string(number) + ": " + what;
        return std::nullopt;
    };
    // A last line without a newline ends at text.size(), which puts `start` one past it and stops
    // the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank lines and comments are skipped, so a fault names the line an editor
        // shows.
        ++number;
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        if (line.front() == '[') {
            // A lone "[" leaves an empty name, which the next test refuses.
            const std::string name = trimmed(line.substr(1, line.size() - 2));
            if (line.back() != ']' || name.empty() || name.size() > 64)
                return fault("a room is \"[NAME]\", a name of 1 to 64 characters");
            for (const Room &room : file.rooms)
                if (lower(room.name) == lower(name))
                    return fault("the room \"" + name + "\" again");
            // Reserved because viewAnswer takes "other" in a query as the hosts without a room.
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
            const std::string glob = lower(line);
            // Looks at earlier rooms only. After "lab*" in one room, "lab7" in a later one is
            // noted, but "lab7*" is not: two wildcard patterns are compared as text.
            for (std::size_t r = 0; r + 1 < file.rooms.size(); ++r)
                for (const std::string &earlier : file.rooms[r].globs)
                    if (earlier == glob || (glob.find_first_of("*?") == std::string::npos && globMatches(earlier, glob))) {
                        file.notes.push_back("line " + std::to_string(number) + ": " + line.substr(0, 64)
                                             + " is in " + file.rooms[r].name + " already; the first room keeps it");
                        // Ends the outer loop too, so a pattern gets one note at most.
                        r = file.rooms.size();
                        break;
                    }
            room.globs.push_back(glob);
            continue;
        }
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if (lower(key) == "plan") {
            if (value.empty() || value.find('/') != std::string::npos)
                return fault("plan = FILE names a picture beside the rooms file");
            if (!room.plan.empty())
                return fault("a second plan for \"" + room.name + "\"");
            if (planType(value).empty())
                return fault("the plan \"" + value + "\" is neither an .svg nor a .png file");
            // Without a reader the picture's size stays unknown, and the check of places against
            // it is skipped as well.
            if (readPlan) {
                std::string why;
                const auto size = readPlan(value, why);
                if (!size)
                    return fault("the plan \"" + value + "\": " + why);
                room.planSize = *size;
            }
            room.plan = value;
            continue;
        }
        const std::size_t comma = value.find(',');
        RoomPlace place{lower(key), 0, 0};
        // The comma is tested before the substr calls that use it. In "1,2,3" the second part is
        // "2,3", which readCoordinate refuses.
        if (!globCharacters(key, false) || comma == std::string::npos
            || !readCoordinate(value.substr(0, comma), place.x) || !readCoordinate(value.substr(comma + 1), place.y))
            return fault("\"" + line.substr(0, 64) + "\": neither plan = FILE nor HOST = X,Y");
        // The plan has to come first, as its size is what the place is checked against.
        if (room.plan.empty())
            return fault("a place for " + key + " before the room's plan");
        // The far edge still counts as on the plan: x = 640 is accepted at a width of 640, and 641
        // is not.
        if (readPlan && (place.x > room.planSize.width || place.y > room.planSize.height))
            return fault(key + " = " + std::to_string(place.x) + "," + std::to_string(place.y) + " is off the plan ("
                         + std::to_string(room.planSize.width) + " by " + std::to_string(room.planSize.height)
                         + " pixels)");
        room.places.push_back(place);
    }
    return file;
}
