/*
 * Checks that writing a spool file replaces it whole or leaves the old one alone, and that reading
 * fills no more than the caller's buffer. Each test works in its own temporary directory, sets up
 * the earlier state with plain system calls, then calls writeSpoolFile or readSpoolFile and looks
 * at the bytes, the file type or the directory listing. Failures are expected as IoError with the
 * errno value. Full and read-only disks are staged in a forked child that sends its findings back
 * as text, and calls that could hang on a FIFO run on a second thread with a way to release them.
 */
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
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is seed + 7 * i modulo 256, so pattern(3, 1) is 1, 8, 15. Different seeds differ in every
// byte, which tells an old record from a new one.
Bytes pattern(std::size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

// Gives every test a fresh directory, so the name whod.alpha can be used throughout without one
// test meeting another's file.
class SpoolFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this must be a writable array. If it fails, the
        // assertion leaves SetUp and GoogleTest skips the test body.
        char pattern[] = "/tmp/tavrin-spoolfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // With an error code the removal does not throw, so a failed cleanup does not fail the
        // test.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::string path(const char *name) const { return dir + "/" + name; }

    static Bytes contents(const std::string &file)
    {
        // A file that cannot be opened gives an empty result, the same as an empty file.
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    static void put(const std::string &file, const Bytes &bytes)
    {
        // The stream closes when the function returns, so the bytes are in the file before the
        // test goes on.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Every entry of the directory but `except`, hidden ones too, as
    // "name(size)" in name order, separated by blanks.
    std::string listing(const std::string &except = {}) const
    {
        std::vector<std::string> entries;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            if (entry.path().filename() != except)
                entries.push_back(entry.path().filename().string() + "("
                              + std::to_string(entry.file_size()) + ")");
        // The directory iterator promises no order; sorting makes the text comparable.
        std::sort(entries.begin(), entries.end());
        std::string text;
        for (const std::string &entry : entries)
            text += (text.empty() ? "" : " ") + entry;
        return text;
    }

    // Runs `body` in a child process that has its own mount namespace with a
    // 64 KiB tmpfs over the test's directory; returns what `body` returned,
    // or why the child could not run it.
    std::string inPrivateTmpfs(const std::function<std::string()> &body) const
    {
        // After the fork the child's memory is its own, so the result can only come back through
        // this pipe.
        int channel[2];
        if (::pipe(channel) != 0)
            return "no pipe";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            std::string result;
            // The order matters: first a namespace of its own, then private propagation, as a
            // mount under a shared root would otherwise spread to the parent's namespace, and only
            // then the tmpfs. Without the privilege to mount, the reason becomes the result and
            // the comparison fails with it.
            if (::unshare(CLONE_NEWNS) != 0
                || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
                result = std::string("no private tmpfs: ") + std::strerror(errno);
            else
                result = body();
            // The child then leaves by _exit, so it neither runs the test program's exit handlers
            // nor flushes output buffers copied from the parent.
            const ssize_t ignored = ::write(channel[1], result.data(), result.size());
            (void)ignored;
            ::_exit(0);
        }
        ::close(channel[1]);
        // The parent has closed its own write end by now; otherwise the read below would never see
        // the end of the data. The child is reaped only after the pipe is drained.
        std::string result;
        char buffer[256];
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
            result.append(buffer, std::size_t(n));
        ::close(channel[0]);
        ::waitpid(child, nullptr, 0);
        return result;
    }

    void remountReadOnly() const
    {
        ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    }

    // Fills the file system under the test's directory to the last byte.
    void fillUp() const
    {
        // For use inside the private tmpfs only, as elsewhere it would fill the real disk. A
        // partly written block still counts as progress, so the loop goes on until a write fails.
        const int fd = ::open(path("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const Bytes block(4096, 0xAA);
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

    // Runs `call`; should it still hang after a generous while, `release`
    // unblocks it so the test fails instead of hanging.
    static void runWithoutBlocking(const std::function<void()> &call, const std::function<void()> &release)
    {
        // The future of std::async waits for its thread when destroyed, so a call that hangs must
        // be released before this function can return.
        auto done = std::async(std::launch::async, call);
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            release();
            done.wait();
            FAIL() << "the call blocked";
        }
        // Rethrows in the test's thread whatever the call threw.
        done.get();
    }

    // Has no trailing slash; path() adds it. Also the mount point of the child's tmpfs.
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
    // The old file is 1008 bytes longer than the new record, so a write that did not shorten it
    // would leave a tail.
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

TEST_F(SpoolFileTest, WriteReplacesASymbolicLinkWithoutFollowingIt)
{
    const Bytes target = pattern(30, 5);
    put(path("target"), target);
    ASSERT_EQ(::symlink(path("target").c_str(), path("whod.alpha").c_str()), 0);

    const Bytes record = pattern(84, 1);
    writeSpoolFile(path("whod.alpha"), record);

    EXPECT_EQ(contents(path("target")), target);
    // lstat describes the name itself; stat would follow a link that was still there and report
    // its regular target.
    struct stat info{};
    ASSERT_EQ(::lstat(path("whod.alpha").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(contents(path("whod.alpha")), record);
}

TEST_F(SpoolFileTest, WriteOverADanglingLinkDoesNotCreateItsTarget)
{
    ASSERT_EQ(::symlink(path("nowhere").c_str(), path("whod.alpha").c_str()), 0);
    writeSpoolFile(path("whod.alpha"), pattern(84, 1));
    EXPECT_NE(::access(path("nowhere").c_str(), F_OK), 0);
    EXPECT_EQ(contents(path("whod.alpha")), pattern(84, 1));
}

TEST_F(SpoolFileTest, WriteLeavesOnlyTheFileItselfWithMode0644)
{
    // Under this mask a plain create with 0644 would give 0600, so the mode has to be set
    // regardless of it. The mask belongs to the whole process and is put back before an assertion
    // can leave the test.
    const mode_t previous = ::umask(077);
    writeSpoolFile(path("whod.alpha"), pattern(84, 1));
    writeSpoolFile(path("whod.alpha"), pattern(60, 2));
    ::umask(previous);
    // A temporary file left by either write would show up here.
    EXPECT_EQ(listing(), "whod.alpha(60)");
    struct stat info{};
    ASSERT_EQ(::stat(path("whod.alpha").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(SpoolFileTest, AReaderSeesTheOldRecordOrTheNewNeverLess)
{
    // Two records of different lengths written in turn while another thread
    // reads the file as the viewer does.
    const Bytes records[2] = {pattern(84, 1), pattern(60, 2)};
    // The file exists before the reader starts, so a missing file is never a valid excuse for a
    // failed read.
    writeSpoolFile(path("whod.alpha"), records[0]);
    std::atomic<bool> writing = true;
    std::atomic<bool> readOnce = false;
    std::optional<Bytes> wrong;
    std::thread reader([&] {
        Bytes buffer(1068);
        while (writing && !wrong) {
            try {
                // Back to full size each round, because the line below shrinks the buffer to what
                // was read.
                buffer.resize(1068);
                buffer.resize(readSpoolFile(path("whod.alpha"), buffer));
            } catch (const IoError &error) {
                // A failed read becomes bytes that match neither record, so it counts as wrong as
                // well.
                const std::string text = error.what();
                buffer.assign(text.begin(), text.end());
            }
            if (buffer != records[0] && buffer != records[1])
                wrong = buffer;
            readOnce = true;
        }
    });
    // Without this wait all the writes could be over before the reader's first look.
    while (!readOnce)
        std::this_thread::yield();
    // Starts at 1, so the first write already changes the record, and each later one changes it
    // again.
    for (int i = 1; i <= 2000 && !wrong; ++i)
        writeSpoolFile(path("whod.alpha"), records[i % 2]);
    writing = false;
    reader.join();
    EXPECT_FALSE(wrong) << "read " << wrong->size() << " bytes that are neither record";
}

// The write onto a small tmpfs, mounted over the test's directory in a mount
// namespace of a child process's own, that is full or mounted read-only: the
// error, then what the directory holds ("name(size)", the old record marked).
struct DiskCase
{
    const char *name;
    bool oldFile;
    bool readOnly;
    // The error text, "; ", the listing, and " old" if the old bytes are intact. With no old file
    // the listing is empty, so the text ends in the blank after the semicolon.
    const char *wanted;
};

class SpoolFileDiskTest : public SpoolFileTest, public testing::WithParamInterface<DiskCase> {};

TEST_P(SpoolFileDiskTest, AFailedWriteLeavesTheOldFileAndNothingNew)
{
    const DiskCase c = GetParam();
    const Bytes old = pattern(84, 1);
    // This runs in the child, where a failed assertion would not reach the parent's test result;
    // everything is therefore returned as text.
    const std::string seen = inPrivateTmpfs([&] {
        // The old record has to be in place before the disk is filled or made read-only.
        if (c.oldFile)
            writeSpoolFile(path("whod.alpha"), old);
        if (c.readOnly)
            remountReadOnly();
        else
            fillUp();
        std::string result = "no error";
        try {
            writeSpoolFile(path("whod.alpha"), pattern(1068, 2));
        } catch (const IoError &error) {
            result = std::strerror(error.code());
        }
        // The filler is only there to use up the space and exists only in the full cases, so it is
        // left out.
        result += "; " + listing("filler");
        if (c.oldFile && contents(path("whod.alpha")) == old)
            result += " old";
        return result;
    });
    EXPECT_EQ(seen, c.wanted);
}

INSTANTIATE_TEST_SUITE_P(
    SpoolFile, SpoolFileDiskTest,
    testing::Values(DiskCase{"FullNewHost", false, false, "No space left on device; "},
                    DiskCase{"FullOldHost", true, false, "No space left on device; whod.alpha(84) old"},
                    DiskCase{"ReadOnlyNewHost", false, true, "Read-only file system; "},
                    DiskCase{"ReadOnlyOldHost", true, true, "Read-only file system; whod.alpha(84) old"}),
    [](const testing::TestParamInfo<DiskCase> &test) { return std::string(test.param.name); });

TEST_F(SpoolFileTest, WriteToAFifoFailsWithoutBlocking)
{
    ASSERT_EQ(::mkfifo(path("whod.alpha").c_str(), 0644), 0);
    int thrown = 0;
    // Opening a FIFO for writing normally waits for a reader. The release opens the reading end
    // for a moment, which lets a waiting writer go on.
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
    // Unlike a symbolic link, a FIFO is not replaced: the write fails and the FIFO stays.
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
        // The message is the path as the caller gave it, a colon and the system's text for the
        // error.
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
    // 1068 is a 60-byte header with 42 entries of 24 bytes. 59 and 83 are one byte short of a
    // record with no entry and with one: the read returns such files as they are. Of 1500 bytes
    // only the first 1068 arrive.
    for (const Case c : {Case{0, 0}, Case{59, 59}, Case{83, 83}, Case{1068, 1068}, Case{1500, 1068}}) {
        SCOPED_TRACE(c.fileSize);
        const Bytes file = pattern(c.fileSize, 11);
        put(path("whod.alpha"), file);
        // The filler value shows whether the read touched the buffer beyond the count it returned.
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
    // The first time is the access time, the second the modification time. They differ so that a
    // mix-up shows, and the nanoseconds would round up to 1700000124.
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
    // Opening the file for writing as well would be refused here, except for root.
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
    // Here a plain open would wait for a writer. The release's non-blocking open for writing
    // succeeds only once a reader has the FIFO open or is waiting in its open.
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
