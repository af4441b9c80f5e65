#pragma once

#include <string>

// The core's texts are UTF-8; the windows speak UTF-16.
std::wstring widen(const std::string &utf8);
std::string narrow(const std::wstring &wide);
