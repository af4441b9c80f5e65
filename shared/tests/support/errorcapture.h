#pragma once

#include "errorreport.h"

#include <vector>

// Replaces the modal boxes for the lifetime of the object and records what
// they would have shown.
class ErrorCapture
{
public:
    ErrorCapture() { ErrorReport::setPresenter([this](const ErrorReport::Box &b) { boxes.push_back(b); }); }
    ~ErrorCapture() { ErrorReport::resetPresenter(); }
    ErrorCapture(const ErrorCapture &) = delete;
    ErrorCapture &operator=(const ErrorCapture &) = delete;

    std::vector<ErrorReport::Box> boxes;
};
