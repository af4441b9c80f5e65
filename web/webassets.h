#pragma once

// The page's own files, built into the program: nothing is read from disk
// at run time and nothing comes from another site.

#include <cstddef>
#include <string>

struct WebAsset
{
    const char *contentType;
    const char *bytes;
    std::size_t size;
};

// The file served at `path` ("/" is the page), or nothing.
const WebAsset *webAsset(const std::string &path);
