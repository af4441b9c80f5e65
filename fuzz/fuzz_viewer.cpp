// The viewer's two fills over a spool directory of one to three files with
// arbitrary contents, with the clock, the zone and the formats pinned.
// Besides not crashing: no error escapes a fill, the uptime view has one row
// per file with its up or down verdict, and the users view has a row. The
// export for scripts has one host per file too, and its JSON document and
// metrics page are UTF-8 whose every line stays one line: no control
// character passes unescaped, and every metrics line is a comment or a
// sample. The views as printed for a terminal are UTF-8 with no control
// character but the newline ending each line, and one line per row.
//
// Input: byte 0 chooses the number of files in its bits 0 and 1 (1 + v % 3)
// and, in its bits 2 to 4, which of them are up (written a minute before "now") or down (an hour
// before). Every file but the last is then a 16-bit little-endian length and
// that many bytes (fewer when the input ends); the last takes the rest.
#include "platformerror.h"
#include "recordtext.h"
#include "rwhoviews.h"
#include "spoolexport.h"
#include "spoolfile.h"
#include "spoollisting.h"
#include "textviews.h"
#include "timebase.h"
#include "trwhoclient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

// 2026-03-10 14:30:00 UTC; local time is two hours east.
constexpr int64_t PinnedNow = 1773153000;
constexpr int OffsetSeconds = 2 * 3600;

class FixedClock : public Clock
{
public:
    CivilTime utcNow() const override { return civil(PinnedNow); }
    CivilTime localNow() const override { return civil(PinnedNow + OffsetSeconds); }

private:
    static CivilTime civil(int64_t seconds)
    {
        const time_t t = time_t(seconds);
        std::tm parts{};
        ::gmtime_r(&t, &parts);
        return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                parts.tm_sec, 0};
    }
};

void require(bool holds, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

// A fresh spool directory, the working directory for the whole run; it is
// left behind under the temporary directory when the run ends.
void enterSpoolDirectory()
{
    static const bool entered = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-fuzz-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr && ::chdir(pattern.c_str()) == 0,
                "a spool directory to work in");
        static const FixedClock clock;
        setClock(&clock);
        TimeBaseStartup();
        setLocaleFormats("%H:%M:%S", "%m/%d/%y");
        return true;
    }();
    (void)entered;
    for (const auto &entry : std::filesystem::directory_iterator("."))
        std::filesystem::remove_all(entry.path());
}

struct SpoolFile
{
    std::string name;
    std::vector<uint8_t> bytes;
    bool up;
};

std::vector<SpoolFile> splitInput(const uint8_t *data, std::size_t size)
{
    std::vector<SpoolFile> files;
    if (size == 0)
        return files;
    const int count = 1 + (data[0] & 3) % 3;
    std::size_t at = 1;
    for (int i = 0; i < count; ++i) {
        std::size_t length = size - at;
        if (i + 1 < count) {
            length = at + 2 <= size ? std::size_t(data[at] | data[at + 1] << 8) : 0;
            at = std::min(at + 2, size);
            length = std::min(length, size - at);
        }
        files.push_back({std::string("whod.") + char('a' + i),
                         std::vector<uint8_t>(data + at, data + at + length), (data[0] >> (2 + i) & 1) != 0});
        at += length;
    }
    return files;
}

void writeFile(const SpoolFile &file)
{
    writeSpoolFile(file.name, file.bytes);
    const time_t modified = time_t(file.up ? PinnedNow - 60 : PinnedNow - 3600);
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    require(::utimensat(AT_FDCWD, file.name.c_str(), times, 0) == 0, "the file's age is set");
}

GridRows fill(void (*fillView)(TRwhoClient &, ViewFill &))
{
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    ViewFill result;
    try {
        fillView(client, result);
    } catch (const PlatformError &e) {
        std::fprintf(stderr, "a fill let an error escape: %s\n", e.what());
        std::abort();
    }
    // Every file here is a readable regular file: none may be left out.
    require(result.unreadable.empty(), "every readable file is read");
    return cellsOf(result.rows);
}

// C0, DEL, and C1 as UTF-8 (C2 80 to C2 9F).
void checkPrinted(const GridRow &titles, const GridRows &rows)
{
    const std::string text = textView(titles, rows);
    require(isValidUtf8(text), "the printed view is UTF-8");
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        lines += byte == '\n';
        require(byte == '\n' || (byte >= 0x20 && byte != 0x7F), "no C0 control or DEL in the printed view");
        require(byte != 0xC2 || i + 1 == text.size() || static_cast<unsigned char>(text[i + 1]) >= 0xA0,
                "no C1 control in the printed view");
    }
    require(lines == rows.size() + 1, "the printed view has a line per row and its titles");
}

void checkExport(std::size_t files)
{
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    const SpoolExport spool = readSpoolExport(client);
    require(spool.hosts.size() == files && spool.unreadable.empty(), "the export has one host per file");
    const std::string json = spoolJson(spool);
    const std::string page = spoolMetrics(spool);
    require(isValidUtf8(json) && isValidUtf8(page), "both forms are UTF-8");
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        require(json[i] == '\n' || (byte >= 0x20 && byte != 0x7F), "no raw C0 control or DEL in the document");
        require(byte != 0xC2 || i + 1 == json.size() || static_cast<unsigned char>(json[i + 1]) >= 0xA0,
                "no raw C1 control in the document");
    }
    std::size_t start = 0;
    while (start < page.size()) {
        const std::size_t end = page.find('\n', start);
        require(end != std::string::npos, "the page ends with a newline");
        const std::string line = page.substr(start, end - start);
        require(line.rfind("# ", 0) == 0 || line.rfind("tavrin_", 0) == 0, "every line a comment or a sample");
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    enterSpoolDirectory();
    const std::vector<SpoolFile> files = splitInput(data, size);
    for (const SpoolFile &file : files)
        writeFile(file);

    const GridRows users = fill(fillUsers);
    require(!users.empty(), "the users view has a row");
    const GridRows uptime = fill(fillUptime);
    checkPrinted(UsersTitles, users);
    checkPrinted(UptimeTitles, uptime);
    if (files.empty()) {
        require(uptime.size() == 1 && uptime[0][0] == "No uptimes available?!?", "no file, no host");
        checkExport(0);
        return 0;
    }
    require(uptime.size() == files.size(), "the uptime view has one row per file");
    for (std::size_t i = 0; i < files.size(); ++i)
        require(uptime[i][1] == (files[i].up ? "up" : "down"), "each host is up or down by its file's age");
    checkExport(files.size());
    return 0;
}
