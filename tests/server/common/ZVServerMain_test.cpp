/*
 * Drives ZVServerReadOptions through a table of argument lists, each parsed afresh into a Settings
 * struct whose defaults stand for "not given". A row expects either no exit code, meaning the
 * program goes on, or a code at which it ends: 2 for a refused argument, 0 for help or version.
 * The settings are checked after every row, refused ones included, so they show which options took
 * effect before parsing stopped. One option of each kind is in the table: text, two bounded
 * numbers, a flag and a file read through a loader.
 */
#include "server/common/ZVServerMain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// What a program's option table fills.
struct Settings {
  // Every refused row expects these values back, except where an option before the stopping
  // argument was already taken.
  std::string address = "127.0.0.1";
  uint16_t port = 0;
  uint32_t pages = 0;
  bool verbose = false;
  std::string fixture;
};

// A file option's loader: "good" reads, anything else does not.
std::optional<std::string> Load(const std::string& path) {
  // Only the exact path "good" loads, so the "bad" row must end with code 2 and leave fixture
  // empty.
  if (path == "good") return std::string("loaded");
  return std::nullopt;
}

// args is taken by value and the program name is put in front, so every argv entry points into
// this copy, which outlives the call; argv ends with a null entry as getopt_long expects.
std::optional<int> Read(std::vector<std::string> args, Settings* s) {
  std::vector<char*> argv;
  args.insert(args.begin(), "program");
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  optind = 0;  // getopt_long starts afresh for each table row
  // Stops getopt from printing its own messages for unknown or malformed options.
  opterr = 0;
  return ZVServerReadOptions(static_cast<int>(args.size()), argv.data(),
                             {
                                 ZVServerTextOption("address", &s->address),
                                 ZVServerNumberOption("port", 65535, &s->port),
                                 ZVServerNumberOption("pages", 64, &s->pages),
                                 ZVServerFlagOption("verbose", &s->verbose),
                                 ZVServerFileOption("fixture", "program", "fixture", Load, &s->fixture),
                             },
                             [](FILE*) {});
}

// The bounds are tested at their edges: pages accepts 64 and refuses 65, port refuses 65536, and
// "-0" or "80x" are refused although they hold a number.
TEST(ZVServerReadOptions, TableOfOptionsTakesOrRefuses) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::optional<int> exit_code;  // nothing: the program goes on
    std::string address;
    uint16_t port;
    uint32_t pages;
    bool verbose;
    std::string fixture;
  };
  const Row rows[] = {
      {"nothing given", {}, std::nullopt, "127.0.0.1", 0, 0, false, ""},
      {"every kind",
       {"--address", "127.0.0.2", "--port=9000", "--pages", "64", "--verbose", "--fixture", "good"},
       std::nullopt,
       "127.0.0.2",
       9000,
       64,
       true,
       "loaded"},
      {"number above its bound", {"--pages", "65"}, 2, "127.0.0.1", 0, 0, false, ""},
      {"port above 65535", {"--port", "65536"}, 2, "127.0.0.1", 0, 0, false, ""},
      {"signed number", {"--port", "-0"}, 2, "127.0.0.1", 0, 0, false, ""},
      {"number with trailing text", {"--port", "80x"}, 2, "127.0.0.1", 0, 0, false, ""},
      {"file that cannot be read", {"--fixture", "bad"}, 2, "127.0.0.1", 0, 0, false, ""},
      {"unknown option", {"--colour", "red"}, 2, "127.0.0.1", 0, 0, false, ""},
      {"value missing", {"--address"}, 2, "127.0.0.1", 0, 0, false, ""},
      {"stray argument", {"--verbose", "extra"}, 2, "127.0.0.1", 0, 0, true, ""},
      {"value given to a flag", {"--verbose=1"}, 2, "127.0.0.1", 0, 0, false, ""},
      {"help ends the program at once", {"--help", "--port", "9000"}, 0, "127.0.0.1", 0, 0, false, ""},
      {"version ends the program at once",
       {"--verbose", "--version", "--port", "9000"},
       0,
       "127.0.0.1",
       0,
       0,
       true,
       ""},
  };
  // A fresh Settings per row keeps one row's values from showing up in the next.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Settings s;
    EXPECT_EQ(Read(r.args, &s), r.exit_code);
    // The fields show where parsing stopped: "stray argument" keeps verbose true, and the version
    // row keeps verbose true but port 0, because --version ends the program before "--port 9000"
    // is read.
    EXPECT_EQ(s.address, r.address);
    EXPECT_EQ(s.port, r.port);
    EXPECT_EQ(s.pages, r.pages);
    EXPECT_EQ(s.verbose, r.verbose);
    EXPECT_EQ(s.fixture, r.fixture);
  }
}

}  // namespace
