// Test entry shared by every test binary: a QApplication on whatever platform
// QT_QPA_PLATFORM names (ctest sets offscreen), then GoogleTest.
#include "isolation.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    // Binaries that send datagrams are linked with TAVRIN_ISOLATE_NETWORK and
    // run inside a network namespace of their own, made here before anything
    // opens a socket; without it they refuse to run rather than send outside.
    // They get a mount namespace of their own too, for small or read-only
    // spool directories.
#ifdef TAVRIN_ISOLATE_NETWORK
    if (!isolateNetwork() || !isolateMounts()) {
        std::fprintf(stderr, "cannot make private network and mount namespaces (root needed)\n");
        return EXIT_FAILURE;
    }
#endif
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
