/*
 * Checks that threads, a Win32 conversion call and the GoogleMock matchers build, link and run
 * together in one test program.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

TEST(CrossToolchain, MutexGuardsCounterAcrossThreads) {
  std::mutex lock;
  long counter = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        const std::lock_guard<std::mutex> guard(lock);
        ++counter;
      }
    });
  }
  // Joining first makes the unlocked read of counter below race-free; 4 threads of 10000 steps
  // give 40000.
  for (auto& w : workers) w.join();
  EXPECT_EQ(counter, 40000);
}

TEST(CrossToolchain, WideConversionRoundTrips) {
  const wchar_t* wide = L"h\u00e9llo";
  char narrow[16] = {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
  // Six bytes of text, as é takes two in UTF-8, plus the NUL that the length -1 includes.
  EXPECT_EQ(n, 7);
  EXPECT_STREQ(narrow, "h\xc3\xa9llo");
}

TEST(CrossToolchain, GmockMatchersLink) {
  EXPECT_THAT(std::string("tavrin"), ::testing::StartsWith("tav"));
}
