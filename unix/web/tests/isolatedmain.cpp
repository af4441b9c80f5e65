// The entry of the office page's tests that use client addresses of their
// own: inside a network namespace made here, before any socket, so that
// every address they add and every byte they send stays in it. Without it
// (not root) they refuse to run.
#include "isolation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (!isolateNetwork()) {
        std::fprintf(stderr, "cannot make a private network namespace (root needed)\n");
        return EXIT_FAILURE;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
