// The rooms file's grammar, its faults by line, and the globs.
#include "roomsfile.h"

#include <gtest/gtest.h>

namespace {

// Beside the test's rooms file: lab-b.svg of 640 by 480 pixels, a broken
// picture, and nothing else.
std::optional<PlanSize> onlyLabPlan(const std::string &name, std::string &why)
{
    if (name == "lab-b.svg")
        return PlanSize{640, 480};
    // The parser puts this reason after the plan's name in its own message, so the fault cases
    // below can expect it word for word.
    why = name == "broken.png" ? "a PNG without its header" : "cannot be read (No such file or directory)";
    return std::nullopt;
}

TEST(RoomsFile, ARoomsFile)
{
    std::string problem;
    // One text holds the forms the grammar allows: a comment on its own line and after a room's
    // name, spaces round a pattern, a blank line, and a line ended by CR LF.
    const auto file = parseRoomsFile("# the second floor\n"
                                     "[Lab B]   # by the stairs\n"
                                     "lab-b-*\n"
                                     "  PC-0?  \n"
                                     "plan = lab-b.svg\n"
                                     "lab-b-01 = 120, 80\n"
                                     "\n"
                                     "[Offices]\n"
                                     "office-*\r\n",
                                     problem, onlyLabPlan);
    ASSERT_TRUE(file) << problem;
    ASSERT_EQ(file->rooms.size(), 2u);
    EXPECT_EQ(file->rooms[0].name, "Lab B");
    // Patterns are kept trimmed and in lower case, so "  PC-0?  " is stored as "pc-0?". The line
    // that places lab-b-01 on the plan adds no pattern.
    EXPECT_EQ(file->rooms[0].globs, (std::vector<std::string>{"lab-b-*", "pc-0?"}));
    EXPECT_EQ(file->rooms[0].plan, "lab-b.svg");
    ASSERT_EQ(file->rooms[0].places.size(), 1u);
    EXPECT_EQ(file->rooms[0].places[0].host, "lab-b-01");
    EXPECT_EQ(file->rooms[0].places[0].x, 120);
    EXPECT_EQ(file->rooms[0].places[0].y, 80);
    EXPECT_EQ(file->rooms[1].globs, (std::vector<std::string>{"office-*"}));
    // The first room that matches wins; no room is Other.
    EXPECT_EQ(roomOf(*file, "LAB-B-07"), 0);
    EXPECT_EQ(roomOf(*file, "pc-03"), 0);
    // A pattern has to match from the name's first letter, so "lab-b-*" does not claim this host.
    // The result is an index into rooms, with -1 for a host in none.
    EXPECT_EQ(roomOf(*file, "office-lab-b-1"), 1);
    EXPECT_EQ(roomOf(*file, "printer"), -1);
}

TEST(RoomsFile, FaultsByLine)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"lab-*\n", "line 1: \"lab-*\" before any [Room]"},
        {"[Lab]\nlab b\n", "line 2: \"lab b\" is not a host-name pattern (letters, digits, - _ . and the wildcards * ?)"},
        {"[Lab\n", "line 1: a room is \"[NAME]\", a name of 1 to 64 characters"},
        {"[ ]\n", "line 1: a room is \"[NAME]\", a name of 1 to 64 characters"},
        {"[Lab]\n[lab]\n", "line 2: the room \"lab\" again"},
        {"[Other]\n", "line 1: \"Other\" is the name of the hosts in no room"},
        {"[Lab]\ncolour = red\n", "line 2: \"colour = red\": neither plan = FILE nor HOST = X,Y"},
        {"[Lab]\nplan = lab-b.svg\npc1 = 10\n", "line 3: \"pc1 = 10\": neither plan = FILE nor HOST = X,Y"},
        {"[Lab]\nplan = lab-b.svg\npc1 = -1,5\n", "line 3: \"pc1 = -1,5\": neither plan = FILE nor HOST = X,Y"},
        {"[Lab]\npc1 = 1,5\n", "line 2: a place for pc1 before the room's plan"},
        {"[Lab]\nplan = missing.png\n",
         "line 2: the plan \"missing.png\": cannot be read (No such file or directory)"},
        {"[Lab]\n\nplan = broken.png\n", "line 3: the plan \"broken.png\": a PNG without its header"},
        {"[Lab]\nplan = lab-b.gif\n", "line 2: the plan \"lab-b.gif\" is neither an .svg nor a .png file"},
        {"[Lab]\nplan = lab-b.svg\npc1 = 10,10\npc2 = 641,10\n",
         "line 4: pc2 = 641,10 is off the plan (640 by 480 pixels)"},
        {"[Lab]\nplan = lab-b.svg\npc1 = 640,481\n", "line 3: pc1 = 640,481 is off the plan (640 by 480 pixels)"},
        {"[Lab]\nplan = ../etc/x.svg\n", "line 2: plan = FILE names a picture beside the rooms file"},
        {"[Lab]\nplan = lab-b.svg\nplan = lab-b.svg\n", "line 3: a second plan for \"Lab\""},
        {"[Lab]\n<img>\n", "line 2: \"<img>\" is not a host-name pattern (letters, digits, - _ . and the wildcards * ?)"},
    };
    for (const auto &[text, expected] : cases) {
        std::string problem;
        EXPECT_FALSE(parseRoomsFile(text, problem, onlyLabPlan)) << text;
        EXPECT_EQ(problem, expected);
    }
}

// A host two rooms name is the first room's, said once with its line;
// a corner of the plan is on it.
TEST(RoomsFile, NotesOfHostsNamedTwice)
{
    std::string problem;
    const auto file = parseRoomsFile("[Lab A]\nlab-*\npc1\n[Lab B]\nLAB-B-01\npc1\npc2\nlab-*\nplan = lab-b.svg\n"
                                     "pc2 = 640,480\npc9 = 0,0\n",
                                     problem, onlyLabPlan);
    ASSERT_TRUE(file) << problem;
    // A note does not fail the parse, and it quotes the name as written in the file, not in the
    // lower case used for matching.
    EXPECT_EQ(file->notes, (std::vector<std::string>{"line 5: LAB-B-01 is in Lab A already; the first room keeps it",
                                                     "line 6: pc1 is in Lab A already; the first room keeps it",
                                                     "line 8: lab-* is in Lab A already; the first room keeps it"}));
    // The order of the rooms decides, not how exact a pattern is: lab-* in the first room beats
    // the full name in the second.
    EXPECT_EQ(roomOf(*file, "lab-b-01"), 0);
    EXPECT_EQ(file->rooms[1].planSize.width, 640);
    // Both corners, 0,0 and 640,480, are kept, so the limits themselves belong to the plan.
    EXPECT_EQ(file->rooms[1].places.size(), 2u);
}

TEST(RoomsFile, PictureSizes)
{
    // The lengths are passed because the bytes hold zeros, at which a plain C string would end.
    // The first 16 are the PNG signature and the start of the IHDR chunk; width and height follow,
    // high byte first: 0x0280 = 640 and 0x01e0 = 480.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + std::string("\0\0\x02\x80\0\0\x01\xe0", 8);
    struct Case
    {
        const char *name;
        std::string bytes;
        int64_t width, height; // 0: refused
        const char *why;
    };
    // Cutting the PNG at 20 bytes keeps its width but loses its height. For an SVG, a width of
    // 100% is no pixel size, so the viewBox decides and 1024.4 gives 1024; centimetres with no
    // viewBox to fall back on are refused. The stroke-width case guards against finding "width"
    // inside a longer attribute name.
    const std::vector<Case> cases = {
        {"a PNG's header", png, 640, 480, ""},
        {"a PNG cut short", png.substr(0, 20), 0, 0, "a PNG without its header"},
        {"a PNG of no size", png.substr(0, 16) + std::string(8, '\0'), 0, 0, "a PNG of no usable size"},
        {"an SVG in pixels", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800px\" "
                             "height='600'>", 800, 600, ""},
        {"an SVG by its viewBox", "<svg viewBox=\"0 0 1024.4 768\" width=\"100%\">", 1024, 768, ""},
        {"an SVG in centimetres", "<svg width=\"20cm\" height=\"10cm\">", 0, 0,
         "an SVG without a size in pixels (width and height, or a viewBox)"},
        {"a stroke-width is no width", "<svg stroke-width=\"3\" height=\"5\">", 0, 0,
         "an SVG without a size in pixels (width and height, or a viewBox)"},
        {"text", "hello", 0, 0, "neither a PNG nor an SVG picture"},
        {"nothing", "", 0, 0, "neither a PNG nor an SVG picture"},
    };
    for (const Case &c : cases) {
        std::string why;
        const auto size = pictureSize(c.bytes, why);
        EXPECT_EQ(size ? size->width : 0, c.width) << c.name;
        EXPECT_EQ(size ? size->height : 0, c.height) << c.name;
        // On success the reason must stay empty, so this also checks that no step on the way
        // leaves one behind.
        EXPECT_EQ(why, c.why) << c.name;
    }
}

TEST(RoomsFile, Globs)
{
    struct Case
    {
        const char *glob, *host;
        bool matches;
    };
    // The star may stand for nothing, as in "lab-b-", while ? takes exactly one character. The
    // whole name has to match, so "*-01" refuses "lab-b-010". For "lab-b-01" the same star must
    // reach past the first hyphen, so a matcher that stops at the first fit would fail.
    const std::vector<Case> cases = {
        {"lab-b-*", "lab-b-01", true}, {"lab-b-*", "LAB-B-01", true}, {"lab-b-*", "lab-b-", true},
        {"lab-b-*", "lab-a-01", false}, {"pc-0?", "pc-07", true}, {"pc-0?", "pc-007", false},
        {"*", "anything", true}, {"*-01", "lab-b-01", true}, {"*-01", "lab-b-010", false},
        {"a*b*c", "aXXbYYc", true}, {"a*b*c", "aXXbYY", false}, {"lab", "lab", true}, {"lab", "lab1", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(globMatches(c.glob, c.host), c.matches) << c.glob << " " << c.host;
}

} // namespace
