#pragma once

//   Header, 60 bytes:
//   0      1      2             4              8              12
//   +------+------+-------------+--------------+--------------+------------//---+
//   | vers | type |  pad (2)    | sendtime     | recvtime     | hostname (32)    |
//   +------+------+-------------+--------------+--------------+------------//---+
//   44             48             52             56             60
//   +--------------+--------------+--------------+--------------+
//   | loadav[0]    | loadav[1]    | loadav[2]    | boottime     |
//   +--------------+--------------+--------------+--------------+
//
//   Entry i at 60 + 24 * i, 0 <= i < 42, 24 bytes:
//   0                   8                   16             20             24
//   +-------------------+-------------------+--------------+--------------+
//   | out_line (8)      | out_name (8)      | out_time     | we_idle      |
//   +-------------------+-------------------+--------------+--------------+
//
// The host status record: one per UDP datagram on port 513 ("who") and one per
// spool file "whod.<host>". Every 32-bit field is a signed integer: big-endian
// on the wire, little-endian in a spool file; no gaps anywhere. Text fields end
// at their first NUL or fill their whole width. A record of L bytes holds
// (L - 60) / 24 entries, none below 60 bytes; the longest is 1068 bytes.
//
// Byte order is converted here and nowhere else: the rest of the system holds
// records as StatusRecord values, and bytes only at the edges. Every field is
// read and written at its offset one byte at a time, never by casting a struct.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

constexpr std::size_t HeaderSize = 60;
constexpr std::size_t EntrySize = 24;
constexpr std::size_t MaxEntries = 42;
constexpr std::size_t MaxRecordSize = HeaderSize + MaxEntries * EntrySize;
constexpr std::size_t HostNameSize = 32;
constexpr std::size_t LineSize = 8;
constexpr std::size_t NameSize = 8;

// The fields' widths add up to the sizes the protocol fixes.
static_assert(HeaderSize == 1 + 1 + 2 + 4 + 4 + HostNameSize + 3 * 4 + 4 && HeaderSize == 60);
static_assert(EntrySize == LineSize + NameSize + 4 + 4 && EntrySize == 24);
static_assert(MaxRecordSize == 1068);

struct StatusEntry
{
    std::array<char, LineSize> out_line{};
    std::array<char, NameSize> out_name{};
    int32_t out_time = 0;
    int32_t we_idle = 0;

    friend bool operator==(const StatusEntry &, const StatusEntry &) = default;
};

struct StatusRecord
{
    uint8_t wd_vers = 0;
    uint8_t wd_type = 0;
    std::array<uint8_t, 2> wd_pad{};
    int32_t wd_sendtime = 0;
    int32_t wd_recvtime = 0;
    std::array<char, HostNameSize> wd_hostname{};
    std::array<int32_t, 3> wd_loadav{};
    int32_t wd_boottime = 0;
    std::array<StatusEntry, MaxEntries> wd_we{};

    friend bool operator==(const StatusRecord &, const StatusRecord &) = default;
};

enum class ByteOrder { Network, Spool };

// Entries held by a record of `length` bytes; none below the header size.
int entryCount(std::size_t length);

// Bytes of a record with `entries` entries (0..42).
std::size_t recordLength(int entries);

// Writes the header and the first `entries` entries in `order` to `out`, which
// must hold recordLength(entries) bytes; returns that length. Bytes of `out`
// beyond it are left as they are.
std::size_t encodeRecord(const StatusRecord &record, int entries, ByteOrder order,
                         std::span<uint8_t> out);

// Reads a record from up to 1068 bytes. Fields beyond the bytes given read as
// zero, and so does a 32-bit field that the bytes cover only in part; a text
// field keeps the bytes it has. Only whole entries are decoded.
StatusRecord decodeRecord(std::span<const uint8_t> bytes, ByteOrder order);

// Text of a fixed-width field: its bytes up to the first NUL or its width.
template<std::size_t N>
std::string fieldText(const std::array<char, N> &field)
{
    std::size_t length = 0;
    while (length < N && field[length] != '\0')
        ++length;
    return std::string(field.data(), length);
}

// Copies at most N characters of `text` into `field`, NUL-padding the rest.
template<std::size_t N>
void setFieldText(std::array<char, N> &field, const std::string &text)
{
    field.fill('\0');
    for (std::size_t i = 0; i < N && i < text.size(); ++i)
        field[i] = text[i];
}

// Converts a received record in place from one byte order to the other:
// wd_sendtime, the three wd_loadav and wd_boottime wherever the bytes hold the
// whole field, and out_time and we_idle of every whole entry. A trailing
// partial entry is left as it is, and so is wd_recvtime: the receiver
// overwrites it with setRecvTime.
void recodeRecord(std::span<uint8_t> bytes, ByteOrder from, ByteOrder to);

// Writes wd_recvtime into record bytes in `order`; does nothing when the bytes
// end before the field does.
void setRecvTime(std::span<uint8_t> bytes, int32_t seconds, ByteOrder order);

// "whod." followed by the record's host name text.
std::string spoolFileName(const StatusRecord &record);
