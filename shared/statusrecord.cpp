/*
 * Converts host status records between their byte layout and StatusRecord values, in either byte
 * order. Encoding and decoding go through one table of offsets and one pair of 32-bit helpers, so
 * both directions agree on the layout. The length rules decide how many entries take part, and
 * they bound every loop over entries. A received datagram can also be converted in place, without
 * a StatusRecord in between; its receive time is then stamped separately, in the order the bytes
 * have by that time.
 */
#include "statusrecord.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

constexpr std::size_t SendTimeOffset = 4;
constexpr std::size_t RecvTimeOffset = 8;
constexpr std::size_t HostNameOffset = 12;
constexpr std::size_t LoadAvOffset = 44;
constexpr std::size_t BootTimeOffset = 56;
constexpr std::size_t LineOffset = 0;
constexpr std::size_t NameOffset = 8;
constexpr std::size_t TimeOffset = 16;
constexpr std::size_t IdleOffset = 20;

// Each field must start where the one before it ends, so changing a width or an offset alone stops
// the build.
static_assert(RecvTimeOffset == SendTimeOffset + 4);
static_assert(HostNameOffset == RecvTimeOffset + 4);
static_assert(LoadAvOffset == HostNameOffset + HostNameSize);
static_assert(BootTimeOffset == LoadAvOffset + 3 * 4);
static_assert(BootTimeOffset + 4 == HeaderSize);
static_assert(NameOffset == LineOffset + LineSize);
static_assert(TimeOffset == NameOffset + NameSize);
static_assert(IdleOffset == TimeOffset + 4);
static_assert(IdleOffset + 4 == EntrySize);

void put32(uint8_t *at, int32_t value, ByteOrder order)
{
    // Shifting is done on the unsigned value, so that negative numbers give their two's complement
    // bytes.
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        // For 0x01020304 the first byte is 0x01 in Network order (shift 24) and 0x04 in Spool
        // order (shift 0).
        const int shift = order == ByteOrder::Network ? 24 - 8 * i : 8 * i;
        at[i] = static_cast<uint8_t>(v >> shift);
    }
}

int32_t get32(const uint8_t *at, ByteOrder order)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int shift = order == ByteOrder::Network ? 24 - 8 * i : 8 * i;
        v |= uint32_t(at[i]) << shift;
    }
    return static_cast<int32_t>(v);
}

template<std::size_t N>
void putText(uint8_t *at, const std::array<char, N> &field)
{
    std::memcpy(at, field.data(), N);
}

template<std::size_t N>
void getText(const uint8_t *at, std::array<char, N> &field)
{
    std::memcpy(field.data(), at, N);
}

} // namespace

int entryCount(std::size_t length)
{
    // Must come before the subtraction below, which is unsigned and would wrap to a huge count.
    if (length < HeaderSize)
        return 0;
    // 107 bytes give 47 / 24 = 1 entry; 2000 bytes would give 80 and are capped at 42.
    return static_cast<int>(std::min((length - HeaderSize) / EntrySize, MaxEntries));
}

std::size_t recordLength(int entries)
{
    // Counts out of range are clamped: -1 gives 60 bytes, 50 gives 1068.
    return HeaderSize + EntrySize * static_cast<std::size_t>(std::clamp(entries, 0, int(MaxEntries)));
}

std::size_t encodeRecord(const StatusRecord &r, int entries, ByteOrder order, std::span<uint8_t> out)
{
    const std::size_t length = recordLength(entries);
    assert(out.size() >= length);
    uint8_t *p = out.first(length).data();
    p[0] = r.wd_vers;
    p[1] = r.wd_type;
    p[2] = r.wd_pad[0];
    p[3] = r.wd_pad[1];
    put32(p + SendTimeOffset, r.wd_sendtime, order);
    put32(p + RecvTimeOffset, r.wd_recvtime, order);
    putText(p + HostNameOffset, r.wd_hostname);
    for (std::size_t i = 0; i < 3; ++i)
        put32(p + LoadAvOffset + 4 * i, r.wd_loadav[i], order);
    put32(p + BootTimeOffset, r.wd_boottime, order);
    // The count is taken back from the clamped length, not from `entries`, so the index stays
    // inside wd_we.
    for (std::size_t e = 0; e < (length - HeaderSize) / EntrySize; ++e) {
        const StatusEntry &we = r.wd_we[e];
        uint8_t *q = p + HeaderSize + EntrySize * e;
        putText(q + LineOffset, we.out_line);
        putText(q + NameOffset, we.out_name);
        put32(q + TimeOffset, we.out_time, order);
        put32(q + IdleOffset, we.we_idle, order);
    }
    return length;
}

StatusRecord decodeRecord(std::span<const uint8_t> bytes, ByteOrder order)
{
    // Short input reads as if padded with zeros to the full size, except that
    // a 32-bit field the bytes end inside of reads as 0 as a whole: half a
    // number mixed with zeros is no value at all.
    std::array<uint8_t, MaxRecordSize> buffer{};
    // Bytes past the longest record are ignored.
    const std::size_t length = std::min(bytes.size(), MaxRecordSize);
    std::copy_n(bytes.begin(), length, buffer.begin());
    const uint8_t *p = buffer.data();
    const auto whole32 = [&](std::size_t offset) {
        // With 46 bytes, the field at 44 would end at 48, so it reads as 0 although two of its
        // bytes are there.
        return offset + 4 <= length ? get32(p + offset, order) : 0;
    };

    StatusRecord r;
    r.wd_vers = p[0];
    r.wd_type = p[1];
    r.wd_pad = {p[2], p[3]};
    r.wd_sendtime = whole32(SendTimeOffset);
    r.wd_recvtime = whole32(RecvTimeOffset);
    getText(p + HostNameOffset, r.wd_hostname);
    for (std::size_t i = 0; i < 3; ++i)
        r.wd_loadav[i] = whole32(LoadAvOffset + 4 * i);
    r.wd_boottime = whole32(BootTimeOffset);
    for (int e = 0; e < entryCount(length); ++e) {
        StatusEntry &we = r.wd_we[std::size_t(e)];
        const uint8_t *q = p + HeaderSize + EntrySize * std::size_t(e);
        getText(q + LineOffset, we.out_line);
        getText(q + NameOffset, we.out_name);
        // Needs no whole32: entryCount admits only entries that lie wholly within `length`.
        we.out_time = get32(q + TimeOffset, order);
        we.we_idle = get32(q + IdleOffset, order);
    }
    return r;
}

void recodeRecord(std::span<uint8_t> bytes, ByteOrder from, ByteOrder to)
{
    if (from == to)
        return;
    // Field by field rather than decode and encode: a record shorter than the
    // header still has its whole fields converted, and bytes that belong to
    // no converted field are never rewritten.
    const auto recode = [&](std::size_t offset) {
        // The same whole-field test as in decodeRecord; a field cut off by the end keeps its bytes
        // in the old order.
        if (offset + 4 <= bytes.size())
            put32(bytes.data() + offset, get32(bytes.data() + offset, from), to);
    };
    recode(SendTimeOffset);
    for (std::size_t i = 0; i < 3; ++i)
        recode(LoadAvOffset + 4 * i);
    recode(BootTimeOffset);
    // Entries are capped at 42 here too, so bytes past 1068 stay as they came.
    for (std::size_t e = 0; e < std::size_t(entryCount(bytes.size())); ++e) {
        recode(HeaderSize + EntrySize * e + TimeOffset);
        recode(HeaderSize + EntrySize * e + IdleOffset);
    }
}

void setRecvTime(std::span<uint8_t> bytes, int32_t seconds, ByteOrder order)
{
    if (bytes.size() >= RecvTimeOffset + 4)
        put32(bytes.data() + RecvTimeOffset, seconds, order);
}

std::string spoolFileName(const StatusRecord &record)
{
    return "whod." + fieldText(record.wd_hostname);
}
