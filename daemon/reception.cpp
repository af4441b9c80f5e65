#include "reception.h"

#include "statusrecord.h"

#include <algorithm>

namespace {

bool usableAsFileName(const std::string &hostName)
{
    // "." and ".." are fine: they name whod.. and whod..., ordinary files.
    if (hostName.empty())
        return false;
    return std::all_of(hostName.begin(), hostName.end(), [](char c) {
        return c >= 0x20 && c <= 0x7E && c != '\\' && c != '/' && c != ':';
    });
}

} // namespace

std::optional<std::string> acceptDatagram(std::span<uint8_t> datagram, int32_t now)
{
    if (datagram.size() < HeaderSize || datagram.size() > MaxRecordSize)
        return std::nullopt;
    const std::string hostName = fieldText(decodeRecord(datagram, ByteOrder::Network).wd_hostname);
    if (!usableAsFileName(hostName))
        return std::nullopt;
    recodeRecord(datagram, ByteOrder::Network, ByteOrder::Spool);
    setRecvTime(datagram, now, ByteOrder::Spool);
    return "whod." + hostName;
}
