#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

// The kernel's UDP counters of the calling process's network namespace, from
// /proc/net/snmp: datagrams handed to a reader, and datagrams dropped because
// a socket's receive queue was full.
struct UdpCounters
{
    int64_t inDatagrams = 0;
    int64_t receiveBufferErrors = 0;
};

inline UdpCounters readUdpCounters()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names)) {
        if (names.rfind("Udp: ", 0) == 0 && std::getline(snmp, values))
            break;
    }
    std::istringstream n(names), v(values);
    std::string name, value;
    UdpCounters counters;
    while (n >> name && v >> value) {
        if (name == "InDatagrams")
            counters.inDatagrams = std::stoll(value);
        else if (name == "RcvbufErrors")
            counters.receiveBufferErrors = std::stoll(value);
    }
    return counters;
}
