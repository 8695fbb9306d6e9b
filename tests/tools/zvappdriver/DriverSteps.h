// The steps of the tests that drive whole clients (tools/zvappdriver):
// their fixture's base, a command whose "ok" is expected, an event waited
// for.  Each stops the
// test when it fails and names the client; ZV_EVENT points at the client's
// transcript through the Transcript(client) of the test file, and a client
// is any record with a name and a driver (ZvAppDriverProcess).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The base of the driver tests' fixtures: without a display they are
// skipped, unless the run demands one (scripts/test.sh sets
// ZV_REQUIRE_GUI=1).
class ZvDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") != nullptr) return;
    if (const char* require = std::getenv("ZV_REQUIRE_GUI"); require != nullptr && std::string(require) == "1") {
      FAIL() << "no display";
    }
    GTEST_SKIP() << "no display";
  }
};

// Expects "ok" for the command; stops the test when not.
#define ZV_DRIVE(client, command, ...)                                                                  \
  do {                                                                                                  \
    std::string why_;                                                                                   \
    ASSERT_TRUE((client).driver->Ok((command), &why_, ##__VA_ARGS__)) << (client).name << ": " << why_; \
  } while (0)

#define ZV_EVENT(client, event, ...)                              \
  ASSERT_TRUE((client).driver->WaitEvent((event), ##__VA_ARGS__)) \
      << (client).name << " saw no \"event " << (event) << "\"; its output: " << Transcript(client)
