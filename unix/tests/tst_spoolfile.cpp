#include "platformerror.h"
#include "spoolfile.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(std::size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

class SpoolFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tavrin-spoolfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::string path(const char *name) const { return dir + "/" + name; }

    static Bytes contents(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    static void put(const std::string &file, const Bytes &bytes)
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Runs `call`; should it still hang after a generous while, `release`
    // unblocks it so the test fails instead of hanging.
    static void runWithoutBlocking(const std::function<void()> &call, const std::function<void()> &release)
    {
        auto done = std::async(std::launch::async, call);
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            release();
            done.wait();
            FAIL() << "the call blocked";
        }
        done.get();
    }

    std::string dir;
};

TEST_F(SpoolFileTest, WriteCreatesTheFileWithExactlyTheBytes)
{
    const Bytes record = pattern(84, 1);
    writeSpoolFile(path("whod.alpha"), record);
    EXPECT_EQ(contents(path("whod.alpha")), record);
}

TEST_F(SpoolFileTest, WriteReplacesALongerFileWhole)
{
    put(path("whod.alpha"), pattern(1068, 9));
    const Bytes record = pattern(60, 3);
    writeSpoolFile(path("whod.alpha"), record);
    EXPECT_EQ(contents(path("whod.alpha")), record);
}

TEST_F(SpoolFileTest, WriteOfNothingLeavesAnEmptyFile)
{
    put(path("whod.alpha"), pattern(84, 9));
    writeSpoolFile(path("whod.alpha"), {});
    EXPECT_TRUE(contents(path("whod.alpha")).empty());
}

TEST_F(SpoolFileTest, WriteDoesNotFollowASymbolicLink)
{
    const Bytes target = pattern(30, 5);
    put(path("target"), target);
    ASSERT_EQ(::symlink(path("target").c_str(), path("whod.alpha").c_str()), 0);

    try {
        writeSpoolFile(path("whod.alpha"), pattern(84, 1));
        FAIL() << "wrote through the link";
    } catch (const IoError &error) {
        EXPECT_EQ(error.code(), ELOOP);
        EXPECT_EQ(std::string(error.what()), path("whod.alpha") + ": " + std::strerror(ELOOP));
    }

    EXPECT_EQ(contents(path("target")), target);
    char link[4096] = {};
    ASSERT_GT(::readlink(path("whod.alpha").c_str(), link, sizeof link - 1), 0);
    EXPECT_EQ(std::string(link), path("target"));
}

TEST_F(SpoolFileTest, WriteDoesNotCreateTheTargetOfADanglingLink)
{
    ASSERT_EQ(::symlink(path("nowhere").c_str(), path("whod.alpha").c_str()), 0);
    EXPECT_THROW(writeSpoolFile(path("whod.alpha"), pattern(84, 1)), IoError);
    EXPECT_NE(::access(path("nowhere").c_str(), F_OK), 0);
}

TEST_F(SpoolFileTest, WriteToAFifoFailsWithoutBlocking)
{
    ASSERT_EQ(::mkfifo(path("whod.alpha").c_str(), 0644), 0);
    int thrown = 0;
    runWithoutBlocking(
        [&] {
            try {
                writeSpoolFile(path("whod.alpha"), pattern(84, 1));
            } catch (const IoError &error) {
                thrown = error.code();
            }
        },
        [&] { ::close(::open(path("whod.alpha").c_str(), O_RDONLY | O_NONBLOCK)); });
    EXPECT_NE(thrown, 0);
    struct stat info{};
    ASSERT_EQ(::lstat(path("whod.alpha").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(SpoolFileTest, WriteToADirectoryFails)
{
    ASSERT_EQ(::mkdir(path("whod.alpha").c_str(), 0755), 0);
    try {
        writeSpoolFile(path("whod.alpha"), pattern(84, 1));
        FAIL() << "no error";
    } catch (const IoError &error) {
        EXPECT_EQ(error.code(), EISDIR);
    }
}

TEST_F(SpoolFileTest, WriteIntoAMissingDirectoryGivesTheOsText)
{
    try {
        writeSpoolFile(path("missing/whod.alpha"), pattern(84, 1));
        FAIL() << "no error";
    } catch (const IoError &error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(std::string(error.what()), path("missing/whod.alpha") + ": " + std::strerror(ENOENT));
    }
}

TEST_F(SpoolFileTest, ReadTakesAtMostTheBufferSize)
{
    struct Case
    {
        std::size_t fileSize;
        std::size_t read;
    };
    for (const Case c : {Case{0, 0}, Case{59, 59}, Case{83, 83}, Case{1068, 1068}, Case{1500, 1068}}) {
        SCOPED_TRACE(c.fileSize);
        const Bytes file = pattern(c.fileSize, 11);
        put(path("whod.alpha"), file);
        Bytes buffer(1068, 0xEE);
        ASSERT_EQ(readSpoolFile(path("whod.alpha"), buffer), c.read);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + std::ptrdiff_t(c.read), file.begin()));
        EXPECT_TRUE(std::all_of(buffer.begin() + std::ptrdiff_t(c.read), buffer.end(),
                                [](uint8_t b) { return b == 0xEE; }));
    }
}

TEST_F(SpoolFileTest, ReadGivesTheModificationTimeOfTheFileRead)
{
    put(path("whod.alpha"), pattern(84, 1));
    const timespec times[2] = {{1700000000, 0}, {1700000123, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("whod.alpha").c_str(), times, 0), 0);
    Bytes buffer(1068);
    int64_t modified = 0;
    ASSERT_EQ(readSpoolFile(path("whod.alpha"), buffer, &modified), 84u);
    EXPECT_EQ(modified, 1700000123); // whole seconds, never rounded up
}

TEST_F(SpoolFileTest, ReadOnlyFileCanBeRead)
{
    const Bytes record = pattern(84, 4);
    put(path("whod.alpha"), record);
    ASSERT_EQ(::chmod(path("whod.alpha").c_str(), 0444), 0);
    Bytes buffer(1068);
    ASSERT_EQ(readSpoolFile(path("whod.alpha"), buffer), 84u);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), buffer.begin()));
}

TEST_F(SpoolFileTest, ReadOfAMissingFileGivesTheOsText)
{
    Bytes buffer(1068);
    try {
        readSpoolFile(path("whod.gone"), buffer);
        FAIL() << "no error";
    } catch (const IoError &error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(std::string(error.what()), path("whod.gone") + ": " + std::strerror(ENOENT));
    }
}

TEST_F(SpoolFileTest, ReadOfAFifoFailsWithoutBlocking)
{
    ASSERT_EQ(::mkfifo(path("whod.alpha").c_str(), 0644), 0);
    bool thrown = false;
    runWithoutBlocking(
        [&] {
            Bytes buffer(1068);
            try {
                readSpoolFile(path("whod.alpha"), buffer);
            } catch (const IoError &) {
                thrown = true;
            }
        },
        [&] { ::close(::open(path("whod.alpha").c_str(), O_WRONLY | O_NONBLOCK)); });
    EXPECT_TRUE(thrown);
}

} // namespace
