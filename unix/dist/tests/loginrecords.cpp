// Writes a login records file (utmp) for the package test, the way login,
// the display managers and sshd leave theirs: one USER_PROCESS record per
// session, so the daemon under test finds a fixed set of people at its host.
//
//   loginrecords FILE [USER LINE HOST SECONDS]...
//
// HOST is "-" for none (a session at the machine itself); SECONDS is when
// the session began, in seconds since 1970. No session gives an empty file.

#include <utmpx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char **argv)
{
    if (argc < 2 || (argc - 2) % 4 != 0) {
        std::fprintf(stderr, "usage: loginrecords FILE [USER LINE HOST SECONDS]...\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    for (int i = 2; i < argc; i += 4) {
        utmpx record{};
        record.ut_type = USER_PROCESS;
        record.ut_pid = 1000 + i;
        std::strncpy(record.ut_user, argv[i], sizeof record.ut_user);
        std::strncpy(record.ut_line, argv[i + 1], sizeof record.ut_line);
        if (std::strcmp(argv[i + 2], "-") != 0)
            std::strncpy(record.ut_host, argv[i + 2], sizeof record.ut_host);
        record.ut_tv.tv_sec = decltype(record.ut_tv.tv_sec)(std::strtoll(argv[i + 3], nullptr, 10));
        out.write(reinterpret_cast<const char *>(&record), sizeof record);
    }
    out.close();
    if (!out) {
        std::perror("loginrecords");
        return 1;
    }
    return 0;
}
