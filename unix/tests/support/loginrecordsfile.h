#pragma once

#include "linuxsystemsource.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

// A utmp file written record by record, as login, the display managers and
// sshd leave it; removed with the object. It can be written anew, as the
// system's is while people log on and off.
class LoginRecordsFile
{
public:
    explicit LoginRecordsFile(const std::vector<LinuxFacts::LoginSession> &sessions)
    {
        std::random_device random;
        m_path = (std::filesystem::temp_directory_path() / ("tavrin-utmp-" + std::to_string(random())))
                     .string();
        write(sessions);
    }
    ~LoginRecordsFile() { std::filesystem::remove(m_path); }
    LoginRecordsFile(const LoginRecordsFile &) = delete;
    LoginRecordsFile &operator=(const LoginRecordsFile &) = delete;

    const std::string &path() const { return m_path; }

    void write(const std::vector<LinuxFacts::LoginSession> &sessions) const
    {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (const LinuxFacts::LoginSession &s : sessions) {
            utmpx record{};
            record.ut_type = s.userProcess ? USER_PROCESS : DEAD_PROCESS;
            record.ut_pid = 1000;
            std::strncpy(record.ut_user, s.user.c_str(), sizeof record.ut_user);
            std::strncpy(record.ut_line, s.line.c_str(), sizeof record.ut_line);
            std::strncpy(record.ut_host, s.host.c_str(), sizeof record.ut_host);
            record.ut_tv.tv_sec = int32_t(s.startMicros / 1000000);
            record.ut_tv.tv_usec = int32_t(s.startMicros % 1000000);
            EXPECT_EQ(::write(fd, &record, sizeof record), ssize_t(sizeof record));
        }
        ::close(fd);
    }

private:
    std::string m_path;
};
