#pragma once

// The rooms file as the server keeps it: read at start (a fault stops the
// start), and read again when it changes, without a restart. A changed file
// with a fault keeps the rooms read before and says why once.

#include "roomsfile.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// A plan's picture is a drawing of a room; one far larger is a mistake.
inline constexpr std::uintmax_t PlanFileLimit = 8 << 20;

// The bytes of the picture at `path`, or false and why.
bool readPlanFile(const std::string &path, std::string &bytes, std::string &why);

class RoomsSource
{
public:
    // `say` tells of a changed file that was refused.
    RoomsSource(std::string path, std::function<void(const std::string &)> say);
    // Reads the file; false and `problem` ("FILE: line 3: ...") on a fault.
    bool load(std::string &problem);
    // The rooms now: the file read again when its time or size changed.
    std::shared_ptr<const RoomsFile> rooms();

private:
    bool read(std::string &problem);

    std::string m_path;
    std::function<void(const std::string &)> m_say;
    std::mutex m_mutex;
    std::shared_ptr<const RoomsFile> m_rooms;
    std::filesystem::file_time_type m_time{};
    std::uintmax_t m_size = 0;
};
