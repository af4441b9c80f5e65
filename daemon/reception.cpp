#include "reception.h"

#include "statusrecord.h"

#include <algorithm>
#include <string_view>

namespace {

bool usableAsFileName(const std::string &hostName)
{
    if (hostName.empty())
        return false;
    // Windows strips trailing dots and blanks from a file name, so "a." would
    // be the file of "a" there, and "." and ".." both "whod": no edition
    // takes them, so that both keep the same hosts.
    if (hostName.back() == '.' || hostName.back() == ' ')
        return false;
    return std::all_of(hostName.begin(), hostName.end(), [](char c) {
        return c >= 0x20 && c <= 0x7E && std::string_view("\\/:*?<>|\"").find(c) == std::string_view::npos;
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
