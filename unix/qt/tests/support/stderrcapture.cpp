/*
 * Points descriptor 2 at an unlinked temporary file, which catches stdio and direct writes alike,
 * and restores it on destruction. Each read starts at the beginning of the file, so earlier lines
 * are returned again.
 */
#include "stderrcapture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

StderrCapture::StderrCapture()
{
    char name[] = "/tmp/tavrin-stderr-XXXXXX";
    m_file = ::mkstemp(name);
    ::unlink(name);
    // Text still buffered belongs to the old destination, so it goes out before the switch.
    std::fflush(stderr);
    m_saved = ::dup(2);
    ::dup2(m_file, 2);
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
    ::close(m_file);
}

std::vector<std::string> StderrCapture::lines() const
{
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        // Descriptor 2 shares its file offset with m_file; pread leaves that offset alone, so
        // later writes still append.
        const ssize_t n = ::pread(m_file, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
        at += n;
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    // Only newline-terminated text counts: "a\nb" yields just "a".
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

std::vector<std::string> StderrCapture::linesStartingWith(const std::string &prefix) const
{
    std::vector<std::string> out;
    for (const std::string &line : lines())
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}
