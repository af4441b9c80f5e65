// The rooms file's grammar, its faults by line, and the globs.
#include "roomsfile.h"

#include <gtest/gtest.h>

namespace {

bool onlyLabPlan(const std::string &name)
{
    return name == "lab-b.svg";
}

TEST(RoomsFile, ARoomsFile)
{
    std::string problem;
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
        {"[Lab]\nplan = missing.png\n", "line 2: the plan \"missing.png\" cannot be read"},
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

TEST(RoomsFile, Globs)
{
    struct Case
    {
        const char *glob, *host;
        bool matches;
    };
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
