#include "reception.h"

#include "statusrecord.h"

#include <algorithm>

namespace {

bool usableAsFileName(const std::string &hostName)
{
    if (hostName.empty() || hostName == "." || hostName == "..")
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
    StatusRecord record = decodeRecord(datagram, ByteOrder::Network);
    if (!usableAsFileName(fieldText(record.wd_hostname)))
        return std::nullopt;
    record.wd_recvtime = now;
    encodeRecord(record, entryCount(datagram.size()), ByteOrder::Spool, datagram);
    return spoolFileName(record);
}
