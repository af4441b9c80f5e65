#pragma once

#include <stdexcept>
#include <string>

// Failures of the platform layer travel as exceptions of these types and are
// caught in exactly one place: the handler guard (errorreport.h). Each carries
// the text the user is shown and, where the OS gave one, its error code.
class PlatformError : public std::runtime_error
{
public:
    explicit PlatformError(const std::string &text, int code = 0)
        : std::runtime_error(text), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// A file could not be created, opened, read, written or closed.
class IoError : public PlatformError
{
public:
    using PlatformError::PlatformError;
    // "<what>: <strerror(code)>"
    static IoError fromErrno(const std::string &what, int code);
};

// A text could not be read as the number it had to be.
class ConvertError : public PlatformError
{
public:
    using PlatformError::PlatformError;
};

// A count of hours, minutes or seconds that is no valid time of day.
class TimeEncodingError : public PlatformError
{
public:
    using PlatformError::PlatformError;
};
