/*
 * Feeds hand-built datagrams to acceptDatagram and checks both of its results: the returned spool
 * file name, "whod." plus the host name, and the buffer, which is rewritten in place. An accepted
 * record goes from network order to the little-endian spool order and has its recvtime replaced by
 * the time passed in. A refused one yields nullopt. Most cases start from a copy of BetaDatagram,
 * since acceptance changes the bytes it is given; the full-size record is built with encodeRecord
 * instead.
 */
#include "reception.h"

#include "statusrecord.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The four bytes all differ, so a stamp written in the wrong byte order cannot match BetaSpool.
constexpr int32_t Now = 1709294400; // 0x65E1C340

// An announcement of host "beta" as it comes off the wire.
const Bytes BetaDatagram = {
    0x01, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x0E, 0x8B,             // sendtime 3723
    0x01, 0x02, 0x03, 0x04,             // recvtime: whatever the sender left
    'b', 'e', 't', 'a', 0, 'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x00, 0x00, 0x25,             // loadav 37, 22, 11
    0x00, 0x00, 0x00, 0x16,
    0x00, 0x00, 0x00, 0x0B,
    0x65, 0xE1, 0x00, 0x01,             // boottime
    'w', 'i', 'n', '9', '5', 0, 0, 0,
    'b', 'o', 'b', 0, 0, 0, 0, 0,
    0x65, 0xE1, 0xB4, 0xB5,             // out_time
    0x00, 0x00, 0x01, 0x2C,             // we_idle 300
};

// The same record as its spool file holds it, stamped at Now.
const Bytes BetaSpool = {
    0x01, 0x01, 0x00, 0x00,
    0x8B, 0x0E, 0x00, 0x00,
    0x40, 0xC3, 0xE1, 0x65,             // recvtime = Now
    'b', 'e', 't', 'a', 0, 'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x25, 0x00, 0x00, 0x00,
    0x16, 0x00, 0x00, 0x00,
    0x0B, 0x00, 0x00, 0x00,
    0x01, 0x00, 0xE1, 0x65,
    'w', 'i', 'n', '9', '5', 0, 0, 0,
    'b', 'o', 'b', 0, 0, 0, 0, 0,
    0xB5, 0xB4, 0xE1, 0x65,
    0x2C, 0x01, 0x00, 0x00,
};

// The host name takes the 32 bytes at offsets 12 to 43, just before loadav. A longer name would
// spill into loadav, and one of exactly 32 bytes leaves no terminating zero.
Bytes withHostName(Bytes datagram, const std::string &name)
{
    // Clearing the whole field removes the rest of "beta" and the stray 'x' behind it, so a
    // shorter name ends where it should.
    std::fill(datagram.begin() + 12, datagram.begin() + 44, 0);
    std::copy(name.begin(), name.end(), datagram.begin() + 12);
    return datagram;
}

TEST(Reception, DaemonAnnouncementIsStoredInSpoolOrderAndStamped)
{
    Bytes datagram = BetaDatagram;
    ASSERT_EQ(datagram.size(), 84u);
    // The name stops at its first zero: the 'x' after "beta" is not part of the file name, yet it
    // stays in the stored bytes.
    EXPECT_EQ(acceptDatagram(datagram, Now), "whod.beta");
    EXPECT_EQ(datagram, BetaSpool);
}

TEST(Reception, FullRecordHasAll42EntriesConverted)
{
    StatusRecord sent;
    setFieldText(sent.wd_hostname, "bsdbox");
    sent.wd_sendtime = 0x11223344;
    for (std::size_t i = 0; i < MaxEntries; ++i) {
        setFieldText(sent.wd_we[i].out_name, "u" + std::to_string(i));
        // The index makes each entry's times distinct, so an entry skipped or converted twice
        // fails under its own number.
        sent.wd_we[i].out_time = int32_t(0x0A000000 + i);
        sent.wd_we[i].we_idle = int32_t(0x00B00000 + i);
    }
    Bytes datagram(MaxRecordSize);
    encodeRecord(sent, int(MaxEntries), ByteOrder::Network, datagram);

    EXPECT_EQ(acceptDatagram(datagram, Now), "whod.bsdbox");
    ASSERT_EQ(datagram.size(), 1068u);
    // The last entry, at 60 + 41 * 24 = 1044.
    const Bytes last(datagram.begin() + 1044, datagram.end());
    // Entry 41 is 0x29, so out_time 0x0A000029 is stored as 29 00 00 0A and we_idle 0x00B00029 as
    // 29 00 B0 00. The eight leading zeros are the text field the test left unset.
    EXPECT_EQ(last, (Bytes{'\0', 0, 0, 0, 0, 0, 0, 0, 'u', '4', '1', 0, 0, 0, 0, 0,
                           0x29, 0x00, 0x00, 0x0A, 0x29, 0x00, 0xB0, 0x00}));
    const StatusRecord stored = decodeRecord(datagram, ByteOrder::Spool);
    for (std::size_t i = 0; i < MaxEntries; ++i) {
        EXPECT_EQ(stored.wd_we[i].out_time, int32_t(0x0A000000 + i)) << i;
        EXPECT_EQ(stored.wd_we[i].we_idle, int32_t(0x00B00000 + i)) << i;
    }
    EXPECT_EQ(stored.wd_sendtime, 0x11223344);
    EXPECT_EQ(stored.wd_recvtime, Now);
}

TEST(Reception, TrailingPartialEntryIsKeptUnconverted)
{
    const Bytes tail = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
    // The ten tail bytes are fewer than the 24 of an entry. They follow a bare header in the first
    // case (70 bytes in all) and one whole entry in the second (94).
    const struct { std::size_t whole; } cases[] = {{60}, {84}};
    for (const auto &c : cases) {
        Bytes datagram(BetaDatagram.begin(), BetaDatagram.begin() + std::ptrdiff_t(c.whole));
        datagram.insert(datagram.end(), tail.begin(), tail.end());
        ASSERT_EQ(acceptDatagram(datagram, Now), "whod.beta") << c.whole;
        ASSERT_EQ(datagram.size(), c.whole + tail.size());
        EXPECT_EQ(Bytes(datagram.begin(), datagram.begin() + std::ptrdiff_t(c.whole)),
                  Bytes(BetaSpool.begin(), BetaSpool.begin() + std::ptrdiff_t(c.whole)))
            << c.whole;
        EXPECT_EQ(Bytes(datagram.begin() + std::ptrdiff_t(c.whole), datagram.end()), tail) << c.whole;
    }
}

TEST(Reception, HostNamesThatCannotNameASpoolFileAreRefused)
{
    const std::string refused[] = {
        "", "a\\b", "a/b", "..\\x", "../x", "c:x", "tab\tx", "bell\a", "del\x7f",
        "high\x80", "\xe4pfel",
        // What Windows cannot hold in a file name, or strips from its end.
        "a*b", "a?b", "a<b", "a>b", "a|b", "a\"b", "*", ".", "..", "...", "host.", "host ", "a. ",
    };
    for (const std::string &name : refused) {
        Bytes datagram = withHostName(BetaDatagram, name);
        const Bytes before = datagram;
        EXPECT_EQ(acceptDatagram(datagram, Now), std::nullopt) << name;
        // A refusal must leave the buffer as it came, neither converted nor stamped.
        EXPECT_EQ(datagram, before) << name;
    }
}

// Leading dots do no harm because "whod." goes in front: "..x" becomes the plain file name
// "whod...x", not a step to the parent directory.
TEST(Reception, OtherPrintableHostNamesAreAccepted)
{
    // A dot or a blank within the name is fine; only at its end would
    // Windows strip it.
    const struct { const char *name; const char *file; } accepted[] = {
        {".hidden", "whod..hidden"},
        {"..x", "whod...x"},
        {" lead", "whod. lead"},
        {"a b", "whod.a b"},
        {"~odd!name", "whod.~odd!name"},
        {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "whod.zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
    };
    for (const auto &a : accepted) {
        Bytes datagram = withHostName(BetaDatagram, a.name);
        EXPECT_EQ(acceptDatagram(datagram, Now), std::string(a.file)) << a.name;
    }
}

TEST(Reception, DatagramShorterThanTheHeaderIsDropped)
{
    // At 44 bytes the host name is complete and at 59 only one byte of the header is lacking, so a
    // readable name is not enough; all 60 header bytes must be there.
    for (std::size_t length : {1u, 16u, 44u, 59u}) {
        Bytes datagram(BetaDatagram.begin(), BetaDatagram.begin() + std::ptrdiff_t(length));
        EXPECT_EQ(acceptDatagram(datagram, Now), std::nullopt) << length;
    }
}

} // namespace
