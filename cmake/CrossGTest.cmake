# GoogleTest for the Windows cross build, compiled from the sources Debian's
# googletest package puts in /usr/src/googletest (the prebuilt libgtest-dev is
# for Linux only). Gives GTest::gtest, GTest::gtest_main, GTest::gmock and
# GTest::gmock_main, like find_package(GTest) does on Linux.
set(TAVRIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${TAVRIN_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${TAVRIN_GTEST_SOURCE}: run scripts/deps-windows.sh")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF)
# gtest's own CMake asks for C; only its C++ sources are built.
add_subdirectory(${TAVRIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
