#pragma once

#include <filesystem>
#include <random>
#include <string>

// A fresh directory that is the working directory, and so the spool
// directory, while the object lives.
class WorkingDir
{
public:
    WorkingDir() : m_previous(std::filesystem::current_path())
    {
        std::random_device random;
        do
            m_path = std::filesystem::temp_directory_path() / ("tavrind-spool-" + std::to_string(random()));
        while (!std::filesystem::create_directory(m_path));
        std::filesystem::current_path(m_path);
    }
    ~WorkingDir()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    WorkingDir(const WorkingDir &) = delete;
    WorkingDir &operator=(const WorkingDir &) = delete;

private:
    std::filesystem::path m_path;
    std::filesystem::path m_previous;
};
