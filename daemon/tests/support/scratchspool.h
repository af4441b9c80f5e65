#pragma once

#include <filesystem>
#include <random>
#include <string>

// A fresh, empty spool directory made the working directory for the life of
// the object, as the daemon's own is; the previous working directory comes
// back and the spool goes when it ends.
class ScratchSpool
{
public:
    explicit ScratchSpool(const std::string &prefix) : m_previous(std::filesystem::current_path())
    {
        std::random_device random;
        do
            m_path = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
        while (!std::filesystem::create_directory(m_path));
        std::filesystem::current_path(m_path);
    }
    ~ScratchSpool()
    {
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_path);
    }
    ScratchSpool(const ScratchSpool &) = delete;
    ScratchSpool &operator=(const ScratchSpool &) = delete;

    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};
