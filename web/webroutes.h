#pragma once

// What tavrin-web answers, decided on plain values: the page and its files,
// the present (/api/now, /api/view, /api/events, /metrics), the past
// (/api/sessions, /api/usage, /api/usage.csv) behind the history's key and
// the login that gives the page its cookie, with the access rules, the names
// answered, the methods allowed and the security headers every answer
// carries.

#include "historykey.h"
#include "historysession.h"
#include "historystore.h"
#include "officedata.h"
#include "officehours.h"
#include "roomsfile.h"
#include "sitemodels.h"
#include "webaccess.h"
#include "webexchange.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SitePeriods
{
    std::string site;
    std::vector<HostPeriod> periods;
};

// The history's side; the server opens a read-only connection per request.
class HistoryData
{
public:
    virtual ~HistoryData() = default;
    // Gives the matching sessions one at a time, oldest login first, the
    // `offset` first skipped, at most `limit` (all when negative); returns
    // how many it gave. Throws std::exception with the report when the
    // database cannot be read or the query ran out of time.
    virtual int64_t eachSession(const SessionFilter &filter, int64_t offset, int64_t limit,
                                const std::function<void(const HistorySession &)> &each) = 0;
    // The key the history asks for, read when a request needs it.
    virtual HistoryKey key() = 0;
    // A host's up-periods at `site` (this history's own when empty), oldest
    // boot first.
    virtual std::vector<HostPeriod> hostPeriods(const std::string &, const std::string &) { return {}; }
    // Every site's counts where the history shares the sites' present
    // (nothing where it does not); a site's /api/now document (nothing for
    // a site that never wrote one). Throw std::exception with the report
    // when the database cannot be reached.
    virtual std::optional<std::vector<SitePresent>> sites() { return std::nullopt; }
    virtual std::optional<std::string> present(const std::string &) { return std::nullopt; }
    // The hosts' up-periods by site, each by host and boot (every site's
    // when `site` is not given). Throws as eachSession does.
    virtual std::vector<SitePeriods> sitePeriods(const std::optional<std::string> &) { return {}; }
};

// The history file, one read-only connection per request: SQLite's
// connections are not shared across threads, and opening one is cheap beside
// a query. A query gets `budget` and is stopped past it, so that no request
// holds a thread for long. Its key is the file "<database>.key", read at each
// request that needs it: a key replaced takes effect at once, and one made
// unreadable shuts the history.
// With PostgreSQL, the key is the one the database keeps (every page over it
// takes the same), and each request opens a connection of its own. `site`:
// what rows of an SQLite file of before sites are read as.
class DatabaseHistory : public HistoryData
{
public:
    explicit DatabaseHistory(std::string path, std::chrono::milliseconds budget = std::chrono::seconds(10),
                             std::string site = {})
        : m_path(std::move(path)), m_budget(budget), m_site(std::move(site))
    {
    }
    int64_t eachSession(const SessionFilter &filter, int64_t offset, int64_t limit,
                        const std::function<void(const HistorySession &)> &each) override;
    HistoryKey key() override;
    std::vector<HostPeriod> hostPeriods(const std::string &host, const std::string &site) override;
    std::optional<std::vector<SitePresent>> sites() override;
    std::optional<std::string> present(const std::string &site) override;
    std::vector<SitePeriods> sitePeriods(const std::optional<std::string> &site) override;

private:
    HistoryKey storedKey();

    std::string m_path;
    std::chrono::milliseconds m_budget;
    std::string m_site;
};

// /api/sessions answers a page: `limit` sessions (this many unless asked)
// from `offset`.
inline constexpr int64_t DefaultPageSessions = 1000;
inline constexpr int64_t MaxPageSessions = 10000;
// /api/periods answers a host's latest boots, this many at most.
inline constexpr std::size_t MaxHostPeriods = 500;

// Requests may carry at most this many header fields.
inline constexpr std::size_t MaxHeaderFields = 64;

// The key file beside a database.
std::string historyKeyPath(const std::string &database);

class WebRoutes
{
public:
    // `access` is asked per request, so that the machine's own networks are
    // read as they are now (an address from DHCP, a cable plugged in).
    WebRoutes(std::function<WebAccess()> access, OfficeData &office, HistoryData *history,
              std::function<int64_t()> clock);

    // What usage is counted within: the office's opening hours (none: every
    // hour) and its rooms (none: one room of all machines).
    void setUsageFrame(std::optional<OpeningHours> hours, std::function<std::shared_ptr<const RoomsFile>()> rooms);

    WebResponse answer(const WebRequest &request) const;
    // Whether a client at this address may send a request at all: the
    // server asks before it reads one, and closes the connection otherwise.
    bool admits(const std::string &client) const;

private:
    // Whether the history answers this request, and if not why.
    enum class Gate { Open, Refused, NotKept, KeyUnreadable, KeyNeeded, KeyWrong };
    Gate gate(const WebRequest &request, const WebAccess &access, std::string &problem) const;
    WebResponse route(const WebRequest &request, const WebAccess &access) const;
    WebResponse login(const WebRequest &request, const WebAccess &access) const;
    WebResponse view(const WebRequest &request) const;
    // The office /api/view windows: this machine's spool, or with site=NAME
    // that site's present as its recorder last wrote it.
    std::shared_ptr<const OfficeModel> viewModel(const std::string *site, WebResponse &refusal) const;
    WebResponse sessions(const WebRequest &request) const;
    WebResponse periods(const WebRequest &request) const;
    WebResponse plans() const;
    WebResponse plan(const WebRequest &request) const;
    WebResponse usage(const WebRequest &request, bool csv) const;
    WebResponse sites() const;
    WebResponse present(const std::string &site) const;

    std::function<WebAccess()> m_access;
    OfficeData &m_office;
    HistoryData *m_history;
    std::function<int64_t()> m_clock;
    std::optional<OpeningHours> m_hours;
    std::function<std::shared_ptr<const RoomsFile>()> m_rooms;
    std::shared_ptr<SiteModels> m_siteModels = std::make_shared<SiteModels>();
};

// The headers every answer carries: no script but the page's own file, no
// other origin, no framing, no guessing of types.
const std::vector<std::pair<std::string, std::string>> &securityHeaders();
