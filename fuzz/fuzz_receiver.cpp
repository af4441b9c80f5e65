// The reception path on arbitrary datagrams: the codec's decode, encode,
// in-place recode and receive stamp, and the daemon's acceptance of a
// datagram with the file name it gives. Besides not crashing:
// - recoding there and back gives the original bytes, in both directions;
// - encoding a decoded record gives back the bytes it came from;
// - the stamp touches wd_recvtime and nothing else;
// - an accepted datagram names "whod." + its host name text, which is
//   non-empty, printable ASCII and free of '/', '\' and ':', and its bytes
//   are the recoded datagram with the stamp; a refused one is left untouched.
#include "reception.h"
#include "statusrecord.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t Now = 0x65E1C340;
constexpr std::size_t RecvTimeAt = 8;
constexpr std::size_t HostNameAt = 12;

void require(bool holds, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

// Equal apart from the four bytes of wd_recvtime.
bool equalBesideRecvTime(const Bytes &a, const Bytes &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((i < RecvTimeAt || i >= RecvTimeAt + 4) && a[i] != b[i])
            return false;
    }
    return true;
}

void recodeTwice(const Bytes &input, ByteOrder from, ByteOrder to)
{
    Bytes bytes = input;
    recodeRecord(bytes, from, to);
    recodeRecord(bytes, to, from);
    require(bytes == input, "recoding there and back gives the original bytes");
}

void stampOnly(const Bytes &input, ByteOrder order)
{
    Bytes bytes = input;
    setRecvTime(bytes, Now, order);
    require(equalBesideRecvTime(bytes, input), "the stamp touches wd_recvtime only");
    if (bytes.size() >= RecvTimeAt + 4)
        require(decodeRecord(bytes, order).wd_recvtime == Now, "the stamp reads back");
    else
        require(bytes == input, "a record too short for wd_recvtime is not stamped");
}

void encodeDecoded(const Bytes &input, ByteOrder order)
{
    if (input.size() < HeaderSize)
        return;
    const int entries = entryCount(input.size());
    Bytes out(recordLength(entries));
    encodeRecord(decodeRecord(input, order), entries, order, out);
    require(out == Bytes(input.begin(), input.begin() + std::ptrdiff_t(out.size())),
            "encoding a decoded record gives back its bytes");
}

// The host name text as the record holds it: bytes 12 to 43 up to a NUL.
std::string hostNameText(const Bytes &datagram)
{
    std::string name;
    for (std::size_t i = HostNameAt; i < HostNameAt + HostNameSize && i < datagram.size(); ++i) {
        if (datagram[i] == 0)
            break;
        name += char(datagram[i]);
    }
    return name;
}

bool safeFileNameCharacter(char c)
{
    return c >= 0x20 && c <= 0x7E && std::string_view("/\\:*?<>|\"").find(c) == std::string_view::npos;
}

void acceptance(const Bytes &input)
{
    Bytes datagram = input;
    const auto name = acceptDatagram(datagram, Now);
    if (!name) {
        require(datagram == input, "a refused datagram is left untouched");
        return;
    }
    require(input.size() >= HeaderSize && input.size() <= MaxRecordSize,
            "only datagrams of 60 to 1068 bytes are accepted");
    const std::string host = hostNameText(input);
    require(*name == "whod." + host, "the file name is whod. and the host name text");
    require(!host.empty(), "an accepted host name is not empty");
    for (char c : host)
        require(safeFileNameCharacter(c), "an accepted host name is printable without / \\ : * ? < > | \"");
    require(host.back() != '.' && host.back() != ' ', "an accepted host name ends in neither a dot nor a blank");

    Bytes expected = input;
    recodeRecord(expected, ByteOrder::Network, ByteOrder::Spool);
    require(equalBesideRecvTime(datagram, expected), "the stored bytes are the recoded datagram");
    require(decodeRecord(datagram, ByteOrder::Spool).wd_recvtime == Now, "the stored record is stamped");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const Bytes input(data, data + size);
    acceptance(input);
    // The codec's own operations take at most one record.
    const Bytes record(data, data + std::min(size, MaxRecordSize));
    for (ByteOrder order : {ByteOrder::Network, ByteOrder::Spool}) {
        recodeTwice(record, order, order == ByteOrder::Network ? ByteOrder::Spool : ByteOrder::Network);
        stampOnly(record, order);
        encodeDecoded(record, order);
    }
    return 0;
}
