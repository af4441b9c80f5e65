#pragma once

#include <stdexcept>
#include <string>

// The history database could not be opened, read or written, or is of a
// schema this build does not know. The text is the whole report: the file
// and what went wrong, ready to be shown.
class HistoryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A query ran past the time it was given (HistoryDatabase::setTimeBudget)
// and was stopped.
class HistoryTimeout : public HistoryError
{
public:
    using HistoryError::HistoryError;
};
