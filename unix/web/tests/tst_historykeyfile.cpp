// The history's key file as the recorder makes it: once, 0640 whatever the
// umask, never over a key already there; and as the server reads it.
#include "historykeyfile.h"
#include "spoolfixture.h"
#include "webroutes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

// A file that cannot be opened yields an empty string rather than an error here, so it shows up in
// the caller's comparison of size or text.
std::string contentOf(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. When
// stat fails, the expectation records it and the zeroed struct makes the result 0, so the caller's
// comparison fails too.
unsigned modeOf(const std::string &path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// An empty text passes as well, so the length has to be checked apart from this.
bool lowerHex(const std::string &text)
{
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The umask belongs to the whole process, so each run puts back the one it found. The directory is
// a member and is made before SetUp, under the earlier umask; only what the test body makes feels
// the parameter.
class KeyFile : public testing::TestWithParam<mode_t>
{
protected:
    void SetUp() override { m_umask = ::umask(GetParam()); }
    void TearDown() override { ::umask(m_umask); }
    SpoolDir dir;

private:
    mode_t m_umask = 0;
};

TEST_P(KeyFile, MadeOnceReadableByTheGroup)
{
    const std::string database = dir.path() + "/history.sqlite";
    ASSERT_EQ(makeHistoryKey(database), "");
    const std::string first = contentOf(database + ".key");
    ASSERT_EQ(first.size(), 65u) << first; // 256 bits in hex, a line end
    EXPECT_EQ(first.back(), '\n');
    EXPECT_TRUE(lowerHex(first.substr(0, 64))) << first;
    // Creating with 0640 alone would not do: under umask 077 it leaves 0600, and the group could
    // not read the key.
    EXPECT_EQ(modeOf(database + ".key"), 0640u);

    // A second start reports success too, and the same bytes show that the key was not made anew.
    ASSERT_EQ(makeHistoryKey(database), "");
    EXPECT_EQ(contentOf(database + ".key"), first);
    // Nothing left beside it.
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"history.sqlite.key"});

    // The reader strips the line end: 65 bytes in the file, 64 characters in the key.
    DatabaseHistory history(database);
    const HistoryKey read = history.key();
    EXPECT_EQ(read.key, first.substr(0, 64));
    EXPECT_EQ(read.problem, "");
}

// The name spells the umask in octal, three bits a digit: 022 gives 0, 2 and 2, so "Umask0022".
INSTANTIATE_TEST_SUITE_P(Umasks, KeyFile, testing::Values(mode_t(022), mode_t(077), mode_t(0)),
                         [](const testing::TestParamInfo<mode_t> &param) {
                             return "Umask0" + std::to_string(param.param >> 6) + std::to_string((param.param >> 3) & 7)
                                  + std::to_string(param.param & 7);
                         });

TEST(KeyFileKept, AnExistingKeyIsNeverReplaced)
{
    SpoolDir dir;
    const std::string database = dir.path() + "/h.sqlite";
    {
        // The inner block closes the stream, so the text is on disk before the key is looked at.
        std::ofstream own(database + ".key");
        own << "the-administrators-own-key-of-forty-characters\n";
    }
    ::chmod((database + ".key").c_str(), 0600);
    ASSERT_EQ(makeHistoryKey(database), "");
    EXPECT_EQ(contentOf(database + ".key"), "the-administrators-own-key-of-forty-characters\n");
    // 0600 differs from the 0640 of a new key, so a mode set afresh would show.
    EXPECT_EQ(modeOf(database + ".key"), 0600u);
    EXPECT_EQ(DatabaseHistory(database).key().key, "the-administrators-own-key-of-forty-characters");

    // A key too short to guard anything is refused, not taken.
    {
        std::ofstream weak(database + ".key", std::ios::trunc);
        weak << "1234\n";
    }
    // Making the key succeeds although the file holds four characters: its length is judged when
    // it is read, and the problem then comes with an empty key.
    ASSERT_EQ(makeHistoryKey(database), "");
    const HistoryKey weak = DatabaseHistory(database).key();
    EXPECT_EQ(weak.key, "");
    EXPECT_EQ(weak.problem, database + ".key: holds no key of 32 to 512 characters");
}

TEST(KeyFileKept, EachDatabaseItsOwnKey)
{
    SpoolDir dir;
    ASSERT_EQ(makeHistoryKey(dir.path() + "/a.sqlite"), "");
    ASSERT_EQ(makeHistoryKey(dir.path() + "/b.sqlite"), "");
    EXPECT_NE(contentOf(dir.path() + "/a.sqlite.key"), contentOf(dir.path() + "/b.sqlite.key"));
}

TEST(KeyFileKept, WhatGoesWrongIsSaid)
{
    SpoolDir dir;
    const std::string missing = dir.path() + "/none/h.sqlite";
    // The maker returns its error as text, empty for success; the reader gives the same reason and
    // adds where the key comes from.
    EXPECT_EQ(makeHistoryKey(missing), missing + ".key: No such file or directory");
    EXPECT_EQ(DatabaseHistory(missing).key().problem,
              missing + ".key: No such file or directory (the recorder makes the key at its first start)");
}

} // namespace
