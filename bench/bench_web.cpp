// The office page's server against the viewer's export: /api/now over HTTP
// on 127.0.0.1 beside exportSpool, the work `Tavrin --json` does for the same
// spool (without its process start). Goal: /api/now for 254 hosts within 2x
// of it; for 65,536 hosts it still answers, and /api/view (what the page
// reads) with it. Each iteration tells the server of a change, so that it
// reads the spool again rather than answering from its cache; the "Cached"
// ones do not: what 200 pages told of one change cost after the first.
// Process CPU time counts the server's threads too. Run from a Release build.
#include "benchspool.h"
#include "spoolexport.h"
#include "spoolfile.h"
#include "statusrecord.h"
#include "timebase.h"
#include "webserver.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

std::map<int64_t, std::filesystem::path> &spools()
{
    static std::map<int64_t, std::filesystem::path> directories;
    return directories;
}

class InSpool
{
public:
    explicit InSpool(const benchmark::State &state) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(spools().at(state.range(0)));
    }
    ~InSpool() { std::filesystem::current_path(m_previous); }
    InSpool(const InSpool &) = delete;
    InSpool &operator=(const InSpool &) = delete;

private:
    std::filesystem::path m_previous;
};

void BM_ExportJson(benchmark::State &state)
{
    const InSpool spool(state);
    for (auto _ : state) {
        std::string out, err;
        exportSpool(ExportFormat::Json, "bench", out, err);
        benchmark::DoNotOptimize(out);
    }
}

void getFromServer(benchmark::State &state, const char *path, bool change)
{
    const InSpool spool(state);
    ChangeSignal changes;
    WebServerSettings settings;
    settings.address = "127.0.0.1";
    settings.port = 0;
    settings.threads = 4;
    WebServer server(settings, changes);
    std::string report;
    if (!server.start(report)) {
        state.SkipWithError(report.c_str());
        return;
    }
    // One kept-alive connection, as a page's requests go.
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket client(io);
    boost::system::error_code error;
    client.connect({boost::asio::ip::make_address("127.0.0.1"), boost::asio::ip::port_type(server.port())}, error);
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request{http::verb::get, path, 11};
    request.set(http::field::host, "127.0.0.1");
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (change)
            changes.raise();
        http::response_parser<http::string_body> answer;
        answer.body_limit(boost::none);
        if (!error)
            http::write(client, request, error);
        if (!error)
            http::read(client, buffer, answer, error);
        if (error || answer.get().result_int() != 200) {
            state.SkipWithError("no answer");
            break;
        }
        bytes = answer.get().body().size();
    }
    state.counters["bytes"] = double(bytes);
    // The process's peak so far: run one benchmark alone (--benchmark_filter)
    // for the server's peak while it answers that one.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
    server.stop();
}

void BM_ApiNow(benchmark::State &state) { getFromServer(state, "/api/now", true); }
void BM_ApiNowCached(benchmark::State &state) { getFromServer(state, "/api/now", false); }
void BM_ApiView(benchmark::State &state) { getFromServer(state, "/api/view", true); }

} // namespace

BENCHMARK(BM_ExportJson)->Arg(254)->Arg(65536)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ApiNow)->Arg(254)->Arg(65536)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ApiNowCached)->Arg(254)->Arg(65536)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ApiView)->Arg(254)->Arg(65536)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

int main(int argc, char **argv)
{
    TimeBaseStartup();
    benchmark::Initialize(&argc, argv);
    const auto base = std::filesystem::temp_directory_path() / ("tavrin-bench-web-" + std::to_string(::getpid()));
    for (const int hosts : {254, 65536}) {
        const auto directory = base / std::to_string(hosts);
        std::filesystem::create_directories(directory);
        std::filesystem::current_path(directory);
        writeBenchSpool(hosts);
        spools()[hosts] = directory;
    }
    std::filesystem::current_path(base);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(base);
    return 0;
}
