// Listing the spool directory and reading spool files, without a window.
#include "spoolfixture.h"

#include "errorcapture.h"
#include "platformerror.h"
#include "spoollisting.h"
#include "trwhoclient.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Lists the current directory, so a test creates its SpoolDir and spool files before calling this.
// Names enter the client in listing order. ReadHost counts from 1 while FileNames counts from 0,
// so ReadHost(1) reads the first listed file, which is FileNames[0].
TRwhoClient listedClient()
{
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    return client;
}

// The buffer is sized by recordLength before encodeRecord fills it, and `entries` has to be the
// same in both calls. Tests that need a damaged file cut the returned bytes before writing them.
std::vector<uint8_t> spoolBytes(const StatusRecord &record, int entries)
{
    std::vector<uint8_t> bytes(recordLength(entries));
    encodeRecord(record, entries, ByteOrder::Spool, bytes);
    return bytes;
}

TEST(SpoolListing, EmptyDirectoryListsNothing)
{
    SpoolDir dir;
    EXPECT_TRUE(listSpoolFiles(".").empty());
    EXPECT_EQ(listedClient().FileCount, 0);
}

// The prefix is matched without regard to case, so WHOD.gamma belongs in the list. The other names
// fail in different ways: .whod.hidden does not start with the prefix, notes.txt has another name
// altogether, and whod lacks the dot.
TEST(SpoolListing, RegularSpoolFilesOnlySortedIgnoringCase)
{
    SpoolDir dir;
    for (const char *name : {"whod.Beta", "whod.alpha", "WHOD.gamma", ".whod.hidden", "notes.txt",
                             "whod"})
        writeSpoolFile(name, std::vector<uint8_t>(60));
    // The name fits the pattern, so only a check of the file type can keep this directory out of
    // the list.
    ASSERT_TRUE(std::filesystem::create_directory("whod.x"));
#ifdef _WIN32
    // Windows names ignore case, so whod.ALPHA would be whod.alpha; FIFOs and
    // symbolic links: see the Windows listing's own tests.
    const std::vector<std::string> expected = {"whod.alpha", "whod.Beta", "WHOD.gamma"};
#else
    writeSpoolFile("whod.ALPHA", std::vector<uint8_t>(60));
    // A FIFO must be left out by its type, as the directory is. Opening one for reading can block
    // until a writer appears.
    ASSERT_EQ(::mkfifo("whod.fifo", 0644), 0);
    // Links are judged by what they lead to: whod.link reaches a regular file and is listed, while
    // whod.dangling reaches nothing and is dropped without an error.
    ASSERT_EQ(::symlink("whod.alpha", "whod.link"), 0);
    ASSERT_EQ(::symlink("whod.nowhere", "whod.dangling"), 0);

    // whod.ALPHA and whod.alpha are equal when case is ignored, so this order also fixes the tie:
    // the upper-case spelling comes first.
    const std::vector<std::string> expected = {"whod.ALPHA", "whod.alpha", "whod.Beta",
                                               "WHOD.gamma", "whod.link"};
#endif
    EXPECT_EQ(listSpoolFiles("."), expected);
}

TEST(SpoolListing, MissingDirectoryIsAnIoError)
{
    EXPECT_THROW(listSpoolFiles("/nonexistent-spool-directory"), IoError);
}

struct AgeCase
{
    // Distance of the file's time before the pinned now. A negative value puts the file in the
    // future.
    int64_t ageSeconds;
    bool up;
    friend void PrintTo(const AgeCase &c, std::ostream *os) { *os << c.ageSeconds << " s old"; }
};

class UpVerdict : public ::testing::TestWithParam<AgeCase>
{
};

TEST_P(UpVerdict, YoungerThanNineMinutesIsUp)
{
    PinnedTime time;
    SpoolDir dir;
    // The record is the same in every case, so HostUp can only follow the time passed here as the
    // last argument. 8 * 60 + 59 = 539 seconds is still up and 540 is already down; a file dated
    // ten minutes ahead counts as up.
    writeHost(makeRecord("host", 0, 0, {}, 0), 0, PinnedUnixNow - GetParam().ageSeconds);
    TRwhoClient client = listedClient();
    client.ReadHost(1);
    EXPECT_EQ(client.HostUp, GetParam().up);
}

INSTANTIATE_TEST_SUITE_P(Ages, UpVerdict,
                         ::testing::Values(AgeCase{0, true}, AgeCase{8 * 60 + 59, true},
                                           AgeCase{9 * 60, false}, AgeCase{3600, false},
                                           AgeCase{-600, true}));

struct LengthCase
{
    std::size_t bytes;
    int entries;
    friend void PrintTo(const LengthCase &c, std::ostream *os) { *os << c.bytes << " bytes"; }
};

class EntriesByLength : public ::testing::TestWithParam<LengthCase>
{
};

// The header takes 60 bytes and an entry 24. 83 bytes leave 23 after the header, hence no entry;
// 84 make one; 60 + 42 * 24 = 1068 make the full 42. Files shorter than the header return 0 and do
// not throw.
TEST_P(EntriesByLength, WholeEntriesOnly)
{
    PinnedTime time;
    SpoolDir dir;
    writeBytes("whod.host", std::vector<uint8_t>(GetParam().bytes, 0x20), PinnedUnixNow);
    TRwhoClient client = listedClient();
    EXPECT_EQ(client.ReadHost(1), GetParam().entries);
}

// Past 1068 bytes nothing more is read.
INSTANTIATE_TEST_SUITE_P(Lengths, EntriesByLength,
                         ::testing::Values(LengthCase{0, 0}, LengthCase{59, 0}, LengthCase{60, 0},
                                           LengthCase{83, 0}, LengthCase{84, 1},
                                           LengthCase{1068, 42}, LengthCase{2000, 42}));

TEST(SpoolReader, ShortFileAfterLongOneShowsZerosForWhatItLacks)
{
    PinnedTime time;
    SpoolDir dir;
    const StatusRecord full = makeRecord("aaaa", 10800, 0, {37, 35, 9}, 1234,
                                         {{"win95", "alice", 99, 5}});
    writeBytes("whod.a", spoolBytes(full, 1), PinnedUnixNow);
    std::vector<uint8_t> shortBytes = spoolBytes(makeRecord("bbbb", 7, 8, {1, 2, 3}, 4), 0);
    // The host name field covers bytes 12 to 43, so a cut at 40 keeps "bbbb" but loses the loads
    // and the boot time.
    shortBytes.resize(40);
    writeBytes("whod.b", shortBytes, PinnedUnixNow);

    TRwhoClient client = listedClient();
    // The long file has to be read first: it leaves loads, a boot time and alice's entry in the
    // client's record, which the short read must then clear.
    ASSERT_EQ(client.ReadHost(1), 1);
    ASSERT_EQ(client.ReadHost(2), 0);
    const StatusRecord &r = client.HostRecord;
    EXPECT_EQ(r.wd_sendtime, 7);
    EXPECT_EQ(fieldText(r.wd_hostname), "bbbb");
    // Neither this file's own loads 1, 2, 3, which were cut off, nor 37, 35, 9 from the previous
    // host may show here.
    EXPECT_EQ(r.wd_loadav, (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(r.wd_boottime, 0);
    EXPECT_EQ(fieldText(r.wd_we[0].out_name), "");
    EXPECT_EQ(r.wd_we[0].out_time, 0);
}

TEST(SpoolReader, VanishedFileIsReportedWithTheSystemText)
{
    PinnedTime time;
    SpoolDir dir;
    writeHost(makeRecord("gone", 0, 0, {}, 0), 0, true);
    TRwhoClient client = listedClient();
    // Removed only after the listing, so the client still holds the name and the failure comes
    // from ReadHost.
    ASSERT_TRUE(std::filesystem::remove("whod.gone"));

    // Has to exist before guarded runs, since it collects the boxes that guarded raises for a
    // caught exception.
    ErrorCapture errors;
    guarded([&] { client.ReadHost(1); });
    ASSERT_EQ(errors.boxes.size(), 1u);
    EXPECT_EQ(errors.boxes[0].icon, ErrorReport::Icon::Stop);
#ifdef _WIN32
    // The system's own words, which wine and Windows put differently.
    EXPECT_EQ(errors.boxes[0].text.rfind("./whod.gone: ", 0), 0u) << errors.boxes[0].text;
    EXPECT_GT(errors.boxes[0].text.size(), std::string("./whod.gone: .").size());
#else
    EXPECT_EQ(errors.boxes[0].text, std::string("./whod.gone: No such file or directory."));
#endif
}

#ifndef _WIN32
// Root may open any file for writing, so the read runs in a child that has
// given up root: there a read-only file really refuses to open for writing.
TEST(SpoolReader, ReadOnlyFileIsRead)
{
    PinnedTime time;
    SpoolDir dir;
    // Once the child has changed its user it still needs search permission on the directory to
    // reach the file.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    writeHost(makeRecord("locked", 0, 0, {}, 0, {{"tty1", "bob", 0, 0}}), 1, true);
    ASSERT_EQ(::chmod("whod.locked", 0444), 0);
    TRwhoClient client = listedClient();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: after setuid the process would no longer have the right to change
        // its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        // Checks the premise. If the file could be opened for writing, a successful read would
        // prove nothing, so the child reports 2.
        if (::open("whod.locked", O_RDWR) >= 0)
            ::_exit(2);
        // The child leaves through _exit on each path. Returning or throwing would let it carry on
        // with the parent's test run and destroy its copy of the SpoolDir, directory included.
        try {
            ::_exit(client.ReadHost(1) == 1 && client.HostUp ? 0 : 1);
        } catch (...) {
            ::_exit(4);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False when a signal ended the child; its exit status would then mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong result, 2: file writable, 3: setuid, 4: threw";
}
#endif

TEST(SpoolReader, NameTableGrowsAsNeeded)
{
    TRwhoClient client;
    for (int i = 0; i < 300; ++i)
        client.AddFile("whod.h" + std::to_string(i));
    EXPECT_EQ(client.FileCount, 300);
    EXPECT_EQ(client.FileNames[299], "whod.h299");
    client.Clear();
    client.AddFile("whod.new");
    EXPECT_EQ(client.FileCount, 1);
    EXPECT_EQ(client.FileNames[0], "whod.new");
    // After Clear only one name counts. Index 2 must be refused by the current FileCount, even
    // though the table held 300 names before.
    EXPECT_THROW(client.ReadHost(2), std::out_of_range);
}

} // namespace
