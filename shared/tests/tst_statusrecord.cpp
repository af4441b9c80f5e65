/*
 * Checks the record codec against bytes written out by hand, then its length rules, its handling
 * of short input and the in-place conversion a receiver uses. One sample record and its two byte
 * images, one per byte order, serve as the reference for most tests; they describe the same values
 * and must be changed together. A second, full record supplies 42 distinct entries where the
 * number or position of entries matters. Shortened inputs are made by cutting the front part out
 * of a reference image.
 */
#include "statusrecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Every 32-bit field holds four different bytes, so a field read at the
// wrong offset or in the wrong order cannot go unnoticed.
StatusRecord sampleRecord()
{
    StatusRecord r;
    r.wd_vers = 1;
    r.wd_type = 1;
    // Padding that is not zero shows that these bytes are carried along and not cleared.
    r.wd_pad = {0xAB, 0xCD};
    r.wd_sendtime = 0x01020304;
    r.wd_recvtime = 0x05060708;
    setFieldText(r.wd_hostname, "alpha");
    r.wd_loadav = {0x11121314, 0x21222324, 0x31323334};
    // The top bit is set here and in we_idle below, so negative values pass through both
    // directions as well.
    r.wd_boottime = int32_t(0xF1F2F3F4);
    setFieldText(r.wd_we[0].out_line, "win95");
    setFieldText(r.wd_we[0].out_name, "bob");
    r.wd_we[0].out_time = 0x51525354;
    r.wd_we[0].we_idle = int32_t(0xE1E2E3E4);
    return r;
}

// The sample record on the wire: 60 header bytes and one entry of 24, 84 bytes in all.
const Bytes networkBytes = {
    0x01, 0x01, 0xAB, 0xCD,                          // vers, type, pad
    0x01, 0x02, 0x03, 0x04,                          // sendtime
    0x05, 0x06, 0x07, 0x08,                          // recvtime
    'a', 'l', 'p', 'h', 'a', 0, 0, 0, 0, 0, 0, 0,    // hostname
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0,
    0x11, 0x12, 0x13, 0x14,                          // loadav[0]
    0x21, 0x22, 0x23, 0x24,                          // loadav[1]
    0x31, 0x32, 0x33, 0x34,                          // loadav[2]
    0xF1, 0xF2, 0xF3, 0xF4,                          // boottime
    'w', 'i', 'n', '9', '5', 0, 0, 0,                // out_line
    'b', 'o', 'b', 0, 0, 0, 0, 0,                    // out_name
    0x51, 0x52, 0x53, 0x54,                          // out_time
    0xE1, 0xE2, 0xE3, 0xE4,                          // we_idle
};

// The same record in spool order. Single bytes and texts are identical to the image above; only
// the 32-bit fields are reversed.
const Bytes spoolBytes = {
    0x01, 0x01, 0xAB, 0xCD,
    0x04, 0x03, 0x02, 0x01,
    0x08, 0x07, 0x06, 0x05,
    'a', 'l', 'p', 'h', 'a', 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0,
    0x14, 0x13, 0x12, 0x11,
    0x24, 0x23, 0x22, 0x21,
    0x34, 0x33, 0x32, 0x31,
    0xF4, 0xF3, 0xF2, 0xF1,
    'w', 'i', 'n', '9', '5', 0, 0, 0,
    'b', 'o', 'b', 0, 0, 0, 0, 0,
    0x54, 0x53, 0x52, 0x51,
    0xE4, 0xE3, 0xE2, 0xE1,
};

Bytes encoded(const StatusRecord &record, int entries, ByteOrder order)
{
    // Filled with 0x77 instead of zero, so that a byte the encoder fails to write stands out in
    // the comparison.
    Bytes out(recordLength(entries), 0x77);
    EXPECT_EQ(encodeRecord(record, entries, order, out), out.size());
    return out;
}

// A full record whose 42 entries all differ from one another.
StatusRecord fullRecord()
{
    StatusRecord r = sampleRecord();
    // Starts at 0, so the sample's own entry is replaced as well.
    for (std::size_t e = 0; e < MaxEntries; ++e) {
        setFieldText(r.wd_we[e].out_line, "tty" + std::to_string(e));
        setFieldText(r.wd_we[e].out_name, "user" + std::to_string(e));
        // Grows by one in every byte, from 0x10000000 up to 0x39292929 for entry 41, which still
        // fits a signed 32-bit field.
        r.wd_we[e].out_time = int32_t(0x10000000 + 0x01010101 * e);
        // Runs from -1 down to -42, giving each entry a negative value of its own.
        r.wd_we[e].we_idle = -int32_t(e) - 1;
    }
    return r;
}

// A byte order together with the image the sample record must have in it.
struct OrderCase
{
    ByteOrder order;
    const Bytes *bytes;
};

// Every test on this fixture runs once for each byte order.
class ByteOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(ByteOrderTest, EncodesEveryFieldAtItsOffset)
{
    EXPECT_EQ(encoded(sampleRecord(), 1, GetParam().order), *GetParam().bytes);
}

TEST_P(ByteOrderTest, DecodesEveryFieldFromItsOffset)
{
    EXPECT_EQ(decodeRecord(*GetParam().bytes, GetParam().order), sampleRecord());
}

// A round trip alone would also pass if encoder and decoder shared the same mistake; the two tests
// above rule that out with fixed bytes, and this one extends the check to all 42 entries.
TEST_P(ByteOrderTest, FullRecordRoundTrips)
{
    const StatusRecord record = fullRecord();
    const Bytes bytes = encoded(record, int(MaxEntries), GetParam().order);
    ASSERT_EQ(bytes.size(), 1068u);
    EXPECT_EQ(decodeRecord(bytes, GetParam().order), record);
}

INSTANTIATE_TEST_SUITE_P(StatusRecord, ByteOrderTest,
                         testing::Values(OrderCase{ByteOrder::Network, &networkBytes},
                                         OrderCase{ByteOrder::Spool, &spoolBytes}));

TEST(StatusRecord, EncodeWritesNothingBeyondTheRecord)
{
    // 40 bytes more than a record without entries needs; they must keep their filling.
    Bytes out(100, 0x77);
    EXPECT_EQ(encodeRecord(sampleRecord(), 0, ByteOrder::Network, out), 60u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 60, networkBytes.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 60, out.end(), [](uint8_t b) { return b == 0x77; }));
}

// A record length in bytes and the number of whole entries it holds.
struct LengthCase
{
    std::size_t length;
    int entries;
};

class LengthRuleTest : public testing::TestWithParam<LengthCase> {};

TEST_P(LengthRuleTest, EntriesFollowFromTheLength)
{
    const auto [length, entries] = GetParam();
    EXPECT_EQ(entryCount(length), entries);

    // Decoding that many bytes of a full record yields exactly those entries.
    Bytes bytes = encoded(fullRecord(), int(MaxEntries), ByteOrder::Network);
    // The minimum keeps the 2000 case from growing the vector: it decodes the full 1068 bytes and
    // expects all 42 entries.
    bytes.resize(std::min(length, bytes.size()));
    const StatusRecord decoded = decodeRecord(bytes, ByteOrder::Network);
    const StatusRecord full = fullRecord();
    for (std::size_t e = 0; e < MaxEntries; ++e) {
        // An entry past the count must be empty in every field. At 83 bytes, 23 of entry 0's 24
        // bytes are present and still none of them may show.
        if (int(e) < entries)
            EXPECT_EQ(decoded.wd_we[e], full.wd_we[e]) << "entry " << e;
        else
            EXPECT_EQ(decoded.wd_we[e], StatusEntry{}) << "entry " << e;
    }
}

// The lengths sit on both sides of each edge: 59 and 60 around the header, 83 and 84 around the
// first entry, 107 and 108 around the second, 1067 and 1068 around the last. 2000 bytes would hold
// 80 entries and must stop at 42.
INSTANTIATE_TEST_SUITE_P(StatusRecord, LengthRuleTest,
                         testing::Values(LengthCase{0, 0}, LengthCase{59, 0}, LengthCase{60, 0},
                                         LengthCase{83, 0}, LengthCase{84, 1},
                                         LengthCase{107, 1}, LengthCase{108, 2},
                                         LengthCase{1067, 41}, LengthCase{1068, 42},
                                         LengthCase{2000, 42}));

TEST(StatusRecord, RecordLengthIsHeaderPlusEntries)
{
    EXPECT_EQ(HeaderSize, 60u);
    EXPECT_EQ(recordLength(0), 60u);
    EXPECT_EQ(recordLength(1), 84u);
    EXPECT_EQ(recordLength(42), 1068u);
}

TEST(StatusRecord, ShortInputReadsMissingAndPartlyCoveredFieldsAsZero)
{
    // What decoding the first `length` bytes of the network image must give.
    struct Case
    {
        std::size_t length;
        int32_t sendtime;
        std::string host;
        int32_t loadav0;
        int32_t boottime;
    };
    const Case cases[] = {
        {0, 0, "", 0, 0},
        {6, 0, "", 0, 0},               // half of wd_sendtime: none of it
        {7, 0, "", 0, 0},
        {8, 0x01020304, "", 0, 0},
        {14, 0x01020304, "al", 0, 0},   // two bytes of the host name: the text keeps them
        {46, 0x01020304, "alpha", 0, 0}, // half of wd_loadav[0]
        {48, 0x01020304, "alpha", 0x11121314, 0},
        {59, 0x01020304, "alpha", 0x11121314, 0}, // three bytes of wd_boottime
        {60, 0x01020304, "alpha", 0x11121314, int32_t(0xF1F2F3F4)},
        {83, 0x01020304, "alpha", 0x11121314, int32_t(0xF1F2F3F4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // Lengths may go up to 84, the size of the image; the largest used is 83.
        const Bytes bytes(networkBytes.begin(), networkBytes.begin() + std::ptrdiff_t(c.length));
        const StatusRecord r = decodeRecord(bytes, ByteOrder::Network);
        // The version is a single byte at offset 0, so one byte of input already covers it.
        EXPECT_EQ(r.wd_vers, c.length > 0 ? 1 : 0);
        EXPECT_EQ(r.wd_sendtime, c.sendtime);
        EXPECT_EQ(fieldText(r.wd_hostname), c.host);
        EXPECT_EQ(r.wd_loadav[0], c.loadav0);
        EXPECT_EQ(r.wd_boottime, c.boottime);
        // None of the lengths reaches 84, so there is no whole entry in any case.
        EXPECT_EQ(r.wd_we[0], StatusEntry{});
    }
}

TEST(StatusRecord, HostNameOfThirtyTwoCharactersFillsTheField)
{
    const std::string name = "abcdefghijklmnopqrstuvwxyz012345";
    ASSERT_EQ(name.size(), 32u);
    StatusRecord r = sampleRecord();
    // Eight characters too many: setFieldText drops them, and the field is left without any NUL,
    // so reading it back has to stop at its width.
    setFieldText(r.wd_hostname, name + "-cut-off");

    const Bytes bytes = encoded(r, 0, ByteOrder::Network);
    // The host name takes bytes 12 to 43.
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 44), name);
    EXPECT_EQ(bytes[44], 0x11); // the load readings start right after it

    const StatusRecord back = decodeRecord(bytes, ByteOrder::Network);
    EXPECT_EQ(fieldText(back.wd_hostname), name);
    EXPECT_EQ(back.wd_loadav, r.wd_loadav);
    EXPECT_EQ(spoolFileName(back), "whod." + name);
}

TEST(StatusRecord, SpoolFileNameEndsAtTheFirstNul)
{
    StatusRecord r;
    // Bytes after the NUL, as a sender might leave them in the field; they must not reach the file
    // name.
    const char raw[] = {'b', 'e', 't', 'a', '\0', 'x', 'y'};
    std::copy(std::begin(raw), std::end(raw), r.wd_hostname.begin());
    EXPECT_EQ(spoolFileName(r), "whod.beta");
}

TEST(StatusRecord, UserNameOfEightOrMoreReadsBackAsEight)
{
    for (const std::string name : {"abcdefgh", "abcdefghijk"}) {
        SCOPED_TRACE(name);
        StatusRecord r = sampleRecord();
        setFieldText(r.wd_we[0].out_name, name);
        const Bytes bytes = encoded(r, 1, ByteOrder::Spool);
        // In entry 0 the user name starts at 60 + 8 = 68 and out_time at 60 + 16 = 76.
        EXPECT_EQ(std::string(bytes.begin() + 68, bytes.begin() + 76), "abcdefgh");
        // 0x54 is the low byte of 0x51525354, which comes first in spool order.
        EXPECT_EQ(bytes[76], 0x54); // out_time follows with no NUL between
        EXPECT_EQ(fieldText(decodeRecord(bytes, ByteOrder::Spool).wd_we[0].out_name), "abcdefgh");
    }
}

// What the receiver does: convert the datagram in place, then stamp the time
// of receipt, and store all the bytes it got.
TEST(StatusRecord, RecodeConvertsWholeEntriesAndLeavesTheRestAlone)
{
    // 22 of an entry's 24 bytes. Its out_time is complete, yet it must stay unconverted, because
    // the entry as a whole is not.
    const Bytes partial = {'t', 't', 'y', 0, 0, 0, 0, 0, 'e', 'v', 'e', 0,
                           0, 0, 0, 0, 0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2};
    Bytes bytes = networkBytes;
    bytes.insert(bytes.end(), partial.begin(), partial.end());

    recodeRecord(bytes, ByteOrder::Network, ByteOrder::Spool);

    Bytes expected = spoolBytes;
    // The receive time keeps its network order until setRecvTime overwrites it, so the expected
    // bytes take it from the network image.
    std::copy_n(networkBytes.begin() + 8, 4, expected.begin() + 8); // wd_recvtime untouched
    expected.insert(expected.end(), partial.begin(), partial.end());
    EXPECT_EQ(bytes, expected);

    setRecvTime(bytes, 0x0A0B0C0D, ByteOrder::Spool);
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 12), (Bytes{0x0D, 0x0C, 0x0B, 0x0A}));
    StatusRecord stamped = sampleRecord();
    stamped.wd_recvtime = 0x0A0B0C0D;
    // The 22 trailing bytes are still in the buffer but add no entry to the decoded record.
    EXPECT_EQ(decodeRecord(bytes, ByteOrder::Spool), stamped);
}

TEST(StatusRecord, RecodeConvertsAllFortyTwoEntries)
{
    Bytes bytes = encoded(fullRecord(), int(MaxEntries), ByteOrder::Network);
    recodeRecord(bytes, ByteOrder::Network, ByteOrder::Spool);
    // Needed for the comparison to hold: recodeRecord leaves this one field in network order.
    setRecvTime(bytes, fullRecord().wd_recvtime, ByteOrder::Spool);
    EXPECT_EQ(bytes, encoded(fullRecord(), int(MaxEntries), ByteOrder::Spool));
}

TEST(StatusRecord, RecodeOfAShortRecordConvertsOnlyWholeFields)
{
    // 50 bytes end in the middle of wd_loadav[1], which spans 48 to 51; it must stay as it was,
    // while wd_loadav[0] just before it is converted.
    Bytes bytes(networkBytes.begin(), networkBytes.begin() + 50);
    recodeRecord(bytes, ByteOrder::Network, ByteOrder::Spool);

    Bytes expected(networkBytes.begin(), networkBytes.begin() + 50);
    std::copy_n(spoolBytes.begin() + 4, 4, expected.begin() + 4);   // wd_sendtime
    std::copy_n(spoolBytes.begin() + 44, 4, expected.begin() + 44); // wd_loadav[0]
    EXPECT_EQ(bytes, expected);

    // Ten bytes stop two short of the end of wd_recvtime at 12, so stamping must change nothing.
    Bytes tiny = {0x01, 0x01, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    setRecvTime(tiny, 7, ByteOrder::Spool);
    EXPECT_EQ(tiny, (Bytes{0x01, 0x01, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
}

} // namespace
