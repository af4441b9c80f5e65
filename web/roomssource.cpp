/*
 * Keeps the last good reading of a rooms file in memory and hands it out as shared read-only
 * snapshots. Loading and later requests take the same lock and go through read(), which replaces
 * the snapshot only as its last step, so a failed reading leaves the previous one in place. A
 * request compares the stored time and size with the disk to decide whether to read again. While
 * the text is parsed, the plans it names are read and measured.
 */
#include "roomssource.h"

#include <fstream>
#include <sstream>

namespace {

// A rooms file is a page of text; one far larger is a mistake.
constexpr std::uintmax_t RoomsFileLimit = 1 << 20;

// PlanReader is a plain function pointer and carries no folder, so read() must set this before it
// parses.
std::filesystem::path planDirectory;

std::optional<PlanSize> planSize(const std::string &name, std::string &why)
{
    std::string bytes;
    if (!readPlanFile((planDirectory / name).string(), bytes, why))
        return std::nullopt;
    return pictureSize(bytes, why);
}

} // namespace

bool readPlanFile(const std::string &path, std::string &bytes, std::string &why)
{
    std::error_code error;
    // Measured before opening, so an oversized picture is never loaded; exactly 8388608 bytes
    // still pass.
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        why = "cannot be read (" + error.message() + ")";
        return false;
    }
    if (size > PlanFileLimit) {
        why = "larger than 8 MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) {
        why = "cannot be read";
        return false;
    }
    bytes = text.str();
    return true;
}

RoomsSource::RoomsSource(std::string path, std::function<void(const std::string &)> say)
    : m_path(std::move(path)), m_say(std::move(say))
{
}

bool RoomsSource::read(std::string &problem)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time(m_path, error);
    const auto size = error ? 0 : std::filesystem::file_size(m_path, error);
    if (error) {
        problem = m_path + ": " + error.message();
        return false;
    }
    // Noted before the limit or the parser can refuse the file: the next rooms() call then sees no
    // change and does not repeat the complaint.
    m_time = time;
    m_size = size;
    if (size > RoomsFileLimit) {
        problem = m_path + ": larger than 1 MiB";
        return false;
    }
    std::ifstream in(m_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    planDirectory = std::filesystem::path(m_path).parent_path();
    std::optional<RoomsFile> parsed = parseRoomsFile(text.str(), problem, planSize);
    if (!parsed) {
        problem = m_path + ": " + problem;
        return false;
    }
    for (const std::string &note : parsed->notes)
        m_say(m_path + ": " + note);
    parsed->directory = planDirectory.string();
    m_rooms = std::make_shared<const RoomsFile>(std::move(*parsed));
    return true;
}

bool RoomsSource::load(std::string &problem)
{
    const std::lock_guard lock(m_mutex);
    return read(problem);
}

std::shared_ptr<const RoomsFile> RoomsSource::rooms()
{
    const std::lock_guard lock(m_mutex);
    std::error_code error;
    const auto time = std::filesystem::last_write_time(m_path, error);
    const auto size = error ? 0 : std::filesystem::file_size(m_path, error);
    // A file that cannot be examined, such as a deleted one, leaves the held rooms in use without
    // a message.
    if (!error && (time != m_time || size != m_size)) {
        std::string problem;
        if (!read(problem))
            m_say(problem + "; the rooms read before stay");
    }
    return m_rooms;
}
