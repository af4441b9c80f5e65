// LISTEN on the present's channel, in a thread of its own: each
// notification (a site's recorder wrote its present) is handed on at once.
// A connection lost is made again after 1, 2, 4 ... seconds, a minute at
// most; the cue is given then too, as changes may have been missed.

#include "postgresstore.h"

#include <libpq-fe.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

class PostgresListener : public PresentListener
{
public:
    PostgresListener(std::string conninfo, std::function<void()> changed)
        : m_conninfo(std::move(conninfo)), m_changed(std::move(changed))
    {
        if (::pipe(m_stop) != 0)
            throw HistoryError("cannot listen for the sites' present: no pipe");
        // The thread takes no signal: a stop signal is the main thread's.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        m_thread = std::thread([this] { run(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~PostgresListener() override
    {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(m_stop[1], &byte, 1);
        m_thread.join();
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }

private:
    // False when told to stop while waiting.
    bool pause(int seconds)
    {
        pollfd fd{m_stop[0], POLLIN, 0};
        return ::poll(&fd, 1, seconds * 1000) == 0;
    }

    PGconn *connect()
    {
        PGconn *conn = connectPostgres(m_conninfo);
        // What the server says as it goes (a shutdown) is no news to the log.
        PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);
        if (PQstatus(conn) == CONNECTION_OK) {
            PGresult *result = PQexec(conn, (std::string("LISTEN ") + PresentChannel).c_str());
            const bool listening = PQresultStatus(result) == PGRES_COMMAND_OK;
            PQclear(result);
            if (listening)
                return conn;
        }
        PQfinish(conn);
        return nullptr;
    }

    void run()
    {
        int failures = 0;
        for (;;) {
            PGconn *conn = connect();
            if (!conn) {
                if (!pause(std::min(60, 1 << std::min(failures++, 6))))
                    return;
                continue;
            }
            failures = 0;
            m_changed();
            const bool stopped = follow(conn);
            PQfinish(conn);
            if (stopped)
                return;
        }
    }

    // Hands on each notification until the connection is lost (false) or
    // the listener is told to stop (true).
    bool follow(PGconn *conn)
    {
        for (;;) {
            pollfd fds[2] = {{PQsocket(conn), POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return true;
            if (!PQconsumeInput(conn))
                return false;
            bool any = false;
            while (PGnotify *note = PQnotifies(conn)) {
                any = true;
                PQfreemem(note);
            }
            if (any)
                m_changed();
        }
    }

    std::string m_conninfo;
    std::function<void()> m_changed;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace

std::unique_ptr<PresentListener> listenForPostgresPresent(const std::string &conninfo, std::function<void()> changed)
{
    return std::make_unique<PostgresListener>(conninfo, std::move(changed));
}
