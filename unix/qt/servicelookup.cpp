#include "servicelookup.h"

#include "platformerror.h"

#include <netdb.h>
#include <netinet/in.h>

#include <array>

namespace {

// Large enough for any entry of the databases; the *_r calls say ERANGE
// otherwise, which is then taken as "not found" like any other failure.
using EntryBuffer = std::array<char, 4096>;

std::optional<int> lookUpProtocol(const char *protocol)
{
    protoent entry{};
    protoent *found = nullptr;
    EntryBuffer buffer;
    if (::getprotobyname_r(protocol, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->p_proto;
}

std::optional<uint16_t> lookUpService(const QByteArray &name, const char *protocol)
{
    servent entry{};
    servent *found = nullptr;
    EntryBuffer buffer;
    if (::getservbyname_r(name.constData(), protocol, &entry, buffer.data(), buffer.size(), &found) != 0
        || !found)
        return std::nullopt;
    return ntohs(uint16_t(found->s_port));
}

// Digits only, as a port number: no sign, no blanks, no other base.
uint16_t decimalPort(const QString &text)
{
    const auto invalid = [&](const char *what) {
        return ConvertError(("'" + text + "' is not a valid " + what).toStdString());
    };
    if (text.isEmpty())
        throw invalid("integer value");
    uint32_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            throw invalid("integer value");
        value = value * 10 + uint32_t(c.unicode() - u'0');
        if (value > 65535)
            throw invalid("port number");
    }
    return uint16_t(value);
}

} // namespace

namespace ServiceLookup {

std::optional<int> protocolNumber(const char *protocol)
{
    return lookUpProtocol(protocol);
}

uint16_t port(const QString &port, const char *protocol)
{
    const std::optional<uint16_t> service = lookUpService(port.toLocal8Bit(), protocol);
    return service ? *service : decimalPort(port);
}

} // namespace ServiceLookup
