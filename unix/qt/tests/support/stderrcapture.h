#pragma once

#include <string>
#include <vector>

// Sends the process's standard error (file descriptor 2) to a file of its
// own while the object lives, and gives back the lines written meanwhile.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    std::vector<std::string> lines() const;
    // The lines that begin with `prefix`, such as "Tavrind: ".
    std::vector<std::string> linesStartingWith(const std::string &prefix) const;

private:
    int m_saved = -1;
    int m_file = -1;
};
