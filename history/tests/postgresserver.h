#pragma once

// A PostgreSQL server of the tests' own: made with initdb in a temporary
// folder as an unprivileged user (nobody, when the tests run as root), a
// Unix socket in that folder and no TCP port at all, stopped and removed at
// the end. The superuser "tavrin" connects without a password; every other
// role needs its password (scram-sha-256).

#include <libpq-fe.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

class PostgresServer
{
public:
    PostgresServer()
    {
        m_bin = binaries();
        if (m_bin.empty()) {
            problem = "no PostgreSQL server programs (postgresql-15)";
            return;
        }
        char folder[] = "/tmp/tavrin-pg-XXXXXX";
        if (!::mkdtemp(folder)) {
            problem = "no temporary folder";
            return;
        }
        m_dir = folder;
        if (::geteuid() == 0)
            run("chown nobody:nogroup " + m_dir);
        if (!run(as(m_bin + "/initdb -D " + m_dir + "/data -U tavrin -A trust -E UTF8 --locale=C --no-sync"))) {
            problem = "initdb failed";
            return;
        }
        {
            std::ofstream hba(m_dir + "/data/pg_hba.conf", std::ios::trunc);
            hba << "local all tavrin trust\nlocal all all scram-sha-256\n";
        }
        if (!start())
            problem = "the server did not start (" + m_dir + "/log)";
    }
    ~PostgresServer()
    {
        if (m_dir.empty())
            return;
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    bool start()
    {
        return run(as(m_bin + "/pg_ctl -D " + m_dir + "/data -l " + m_dir + "/log -w -t 60 -o \"-c listen_addresses='' "
                      "-c unix_socket_directories='" + m_dir + "' -c fsync=off -c max_connections=200\" start"));
    }
    bool stop() { return run(as(m_bin + "/pg_ctl -D " + m_dir + "/data -m fast -w stop")); }

    std::string conninfo(const std::string &database, const std::string &user = "tavrin") const
    {
        return "host=" + m_dir + " dbname=" + database + " user=" + user;
    }
    const std::string &folder() const { return m_dir; }

    // A new, empty database; its connection text.
    std::string freshDatabase()
    {
        const std::string name = "t" + std::to_string(++m_databases);
        sql("postgres", "CREATE DATABASE " + name);
        return conninfo(name);
    }

    // Runs statements as the superuser; throws with the server's message.
    void sql(const std::string &database, const std::string &statements) const
    {
        std::unique_ptr<PGconn, void (*)(PGconn *)> conn(PQconnectdb(conninfo(database).c_str()), PQfinish);
        if (PQstatus(conn.get()) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(conn.get()));
        std::unique_ptr<PGresult, void (*)(PGresult *)> result(PQexec(conn.get(), statements.c_str()), PQclear);
        const auto status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error(PQresultErrorMessage(result.get()));
    }

    // Empty when the server runs; otherwise why it does not.
    std::string problem;

private:
    static std::string binaries()
    {
        for (const char *bin : {"/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/16/bin"})
            if (std::filesystem::exists(std::string(bin) + "/initdb"))
                return bin;
        return {};
    }
    static std::string as(const std::string &command)
    {
        // From /, which nobody may enter, whatever folder the test is in.
        return ::geteuid() == 0 ? "cd / && runuser -u nobody -- " + command : "cd / && " + command;
    }
    static bool run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    std::string m_bin, m_dir;
    int m_databases = 0;
};
