/*
 * Checks how refreshStatusRecord updates a status record in place and how encodeRecord turns it
 * into wire bytes. Each case starts from a fresh StatusRecord, refreshes it one or more times,
 * then compares fields, the spool file name or the encoded bytes. The record carries state from
 * one refresh to the next, such as earlier load readings and old host name bytes, so the order of
 * the refreshes matters. Time and uptime are passed in as arguments, which keeps the expected
 * values fixed.
 */
#include "announcement.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t Now = 1709294400; // 2024-03-01 12:00:00 UTC
constexpr uint64_t Day = 86400000;  // ms

std::vector<uint8_t> encoded(const StatusRecord &record, int entries, ByteOrder order)
{
    // The buffer gets its full size before encoding: 60 bytes without an entry, 84 with one.
    std::vector<uint8_t> bytes(recordLength(entries));
    encodeRecord(record, entries, order, bytes);
    return bytes;
}

std::string hostField(const StatusRecord &record)
{
    // Takes the whole field, NULs included, so that bytes left after the terminator, or a missing
    // terminator, show up in a comparison.
    return std::string(record.wd_hostname.data(), HostNameSize);
}

TEST(Announcement, RecordWithUserIs84BytesOnTheWire)
{
    StatusRecord record;
    const int entries = refreshStatusRecord(record, "alpha", 37, 3723456, "alice", Now);
    ASSERT_EQ(entries, 1);
    // uptime 3723 s = 0x00000E8B; login 1709294400 - 3723 = 1709290677 = 0x65E1B4B5.
    const std::vector<uint8_t> expected = {
        0x01, 0x01, 0x00, 0x00,             // vers, type, pad
        0x00, 0x00, 0x0E, 0x8B,             // sendtime: uptime
        0x00, 0x00, 0x00, 0x00,             // recvtime
        'a', 'l', 'p', 'h', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x00, 0x00, 0x00, 0x25,             // loadav[0] = 37
        0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00,             // boottime
        'w', 'i', 'n', '9', '5', 0, 0, 0,   // out_line
        'a', 'l', 'i', 'c', 'e', 0, 0, 0,   // out_name
        0x65, 0xE1, 0xB4, 0xB5,             // out_time
        0x00, 0x00, 0x00, 0x00,             // we_idle
    };
    EXPECT_EQ(encoded(record, entries, ByteOrder::Network), expected);
}

TEST(Announcement, RecordWithoutUserIs60BytesAndLeavesTheEntryAlone)
{
    StatusRecord record;
    // The marker shows that an empty user leaves the entry untouched; the returned count of 0 is
    // what keeps it out of the encoded bytes.
    setFieldText(record.wd_we[0].out_name, "old");
    const int entries = refreshStatusRecord(record, "alpha", 37, 5000, "", Now);
    EXPECT_EQ(entries, 0);
    EXPECT_EQ(encoded(record, entries, ByteOrder::Network).size(), 60u);
    EXPECT_EQ(fieldText(record.wd_we[0].out_name), "old");
    EXPECT_EQ(record.wd_we[0].out_time, 0);
}

TEST(Announcement, HostNameIsCutAtTheFirstDot)
{
    StatusRecord record;
    refreshStatusRecord(record, "alpha.office.lan", 0, 0, "alice", Now);
    EXPECT_EQ(fieldText(record.wd_hostname), "alpha");
    EXPECT_EQ(spoolFileName(record), "whod.alpha");
}

TEST(Announcement, HostNameOf32CharactersFillsTheFieldWithoutNul)
{
    const std::string name = "abcdefghijklmnopqrstuvwxyz012345";
    ASSERT_EQ(name.size(), 32u);
    StatusRecord record;
    refreshStatusRecord(record, name, 10, 0, "alice", Now);
    // These 36 characters are cut to the first 32, which equal the earlier name; the load of 20 in
    // front shows that this refresh took effect.
    refreshStatusRecord(record, name + "6789", 20, 0, "alice", Now);
    EXPECT_EQ(hostField(record), name);
    EXPECT_EQ(spoolFileName(record), "whod." + name);
    EXPECT_EQ(record.wd_loadav, (std::array<int32_t, 3>{20, 10, 0}));
}

TEST(Announcement, HostNameKeepsOldBytesAfterItsNul)
{
    StatusRecord record;
    refreshStatusRecord(record, "alphabeta", 0, 0, "", Now);
    refreshStatusRecord(record, "gamma.lan", 0, 0, "", Now);
    // "gamma" and its NUL cover the first six bytes of "alphabeta", leaving "eta". The explicit
    // length 9 is needed because the literal holds a NUL.
    EXPECT_EQ(hostField(record), std::string("gamma\0eta", 9) + std::string(23, '\0'));
    EXPECT_EQ(fieldText(record.wd_hostname), "gamma");
}

TEST(Announcement, EmptyOrDotLedHostNameLeavesTheFieldAsItWas)
{
    // Nothing stands before the first dot in any of these, so the cut name is empty and the
    // earlier one stays.
    for (const char *name : {"", ".lan", "."}) {
        StatusRecord record;
        refreshStatusRecord(record, "alpha", 0, 0, "", Now);
        refreshStatusRecord(record, name, 0, 0, "", Now);
        EXPECT_EQ(fieldText(record.wd_hostname), "alpha") << '"' << name << '"';
    }
}

TEST(Announcement, LoadReadingsShiftNewestFirst)
{
    StatusRecord record;
    refreshStatusRecord(record, "alpha", 11, 0, "alice", Now);
    EXPECT_EQ(record.wd_loadav, (std::array<int32_t, 3>{11, 0, 0}));
    refreshStatusRecord(record, "alpha", 22, 0, "alice", Now);
    refreshStatusRecord(record, "alpha", 33, 0, "alice", Now);
    EXPECT_EQ(record.wd_loadav, (std::array<int32_t, 3>{33, 22, 11}));
    // A fourth reading pushes out the oldest, 11.
    refreshStatusRecord(record, "alpha", 44, 0, "alice", Now);
    EXPECT_EQ(record.wd_loadav, (std::array<int32_t, 3>{44, 33, 22}));
}

TEST(Announcement, UptimeAndLoginTime)
{
    // Milliseconds are cut down to whole seconds, not rounded: 1999 gives 1.
    const struct { uint64_t uptimeMs; int32_t sendtime; } cases[] = {
        {0, 0},
        {999, 0},
        {1999, 1},
        {30 * Day, 2592000},
        // Past 49.7 days a 32-bit millisecond count would have wrapped.
        {60 * Day, 5184000},
        {400 * Day + 500, 34560000},
    };
    for (const auto &c : cases) {
        StatusRecord record;
        refreshStatusRecord(record, "alpha", 0, c.uptimeMs, "alice", Now);
        EXPECT_EQ(record.wd_sendtime, c.sendtime) << c.uptimeMs;
        EXPECT_EQ(record.wd_we[0].out_time, Now - c.sendtime) << c.uptimeMs;
    }
}

TEST(Announcement, LoginTimeStaysPutAcrossAnnouncements)
{
    StatusRecord record;
    refreshStatusRecord(record, "alpha", 0, 30 * Day + 400, "alice", Now);
    const int32_t first = record.wd_we[0].out_time;
    // Clock and uptime both advance 180 s, so the difference stays the same: (Now + 180) - 2592180
    // = Now - 2592000.
    refreshStatusRecord(record, "alpha", 0, 30 * Day + 400 + 180000, "alice", Now + 180);
    EXPECT_EQ(record.wd_we[0].out_time, first);
    EXPECT_EQ(first, Now - 2592000);
}

TEST(Announcement, LongUserNameKeepsItsFirstEightCharacters)
{
    StatusRecord record;
    refreshStatusRecord(record, "alpha", 0, 0, "administrator", Now);
    EXPECT_EQ(std::string(record.wd_we[0].out_name.data(), NameSize), "administ");
    // Unlike the host name, a shorter user name clears the rest of its field, so nothing of
    // "administ" remains after "bob".
    refreshStatusRecord(record, "alpha", 0, 0, "bob", Now);
    EXPECT_EQ(std::string(record.wd_we[0].out_name.data(), NameSize), std::string("bob\0\0\0\0\0", 8));
}

} // namespace
