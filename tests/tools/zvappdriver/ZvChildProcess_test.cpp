// The child-process harness the driver tests stand on: lines sent reach the
// child's standard input, its standard error can join the output, the
// transcript holds all it printed, and a send to a child that has gone
// fails instead of killing the test.
#include "ZvChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ZvTempDir.h"

namespace {

TEST(ZvChildProcess, SendsLinesAndReadsAnswers) {
  ZvTempDir dir;
  ZvChildOptions options;
  options.with_stdin = true;
  options.merge_stderr = true;
  options.transcript = dir.Sub("transcript");
  // Echoes each line, its reply on standard error, and ends at the end of
  // its input.
  ZvChildProcess child(
      "/bin/sh", {"-c", "while IFS= read -r l; do echo \"out $l\"; echo \"err $l\" >&2; done; echo bye"}, options);
  ASSERT_TRUE(child.Started());
  const std::string text = "a < b & \"c\" 'd'";
  ASSERT_TRUE(child.Send(text));
  std::string line;
  EXPECT_TRUE(child.WaitFor("out ", &line));
  EXPECT_EQ(line, "out " + text);
  EXPECT_TRUE(child.WaitFor("err ", &line));
  EXPECT_EQ(line, "err " + text);
  child.CloseStdin();
  EXPECT_EQ(child.WaitExit(), 0);
  // Its last line is in once it has ended.
  EXPECT_NE(child.Output().find("bye\n"), std::string::npos) << child.Output();
  std::ifstream in(dir.Sub("transcript"));
  const std::string transcript((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(transcript, child.Output());
  // Gone: nothing reads the input any more.
  EXPECT_FALSE(child.Send("late"));
}

TEST(ZvChildProcess, SendToAChildThatDiedFails) {
  ZvChildOptions options;
  options.with_stdin = true;
  ZvChildProcess child("/bin/true", {}, options);
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.WaitExitFor(60000).has_value());
  // Large enough to need the reader: the socket's buffer would take a
  // short one.
  EXPECT_FALSE(child.Send(std::string(1 << 20, 'x')));
  EXPECT_FALSE(child.WaitFor("anything", nullptr, 100));
}

TEST(ZvChildProcess, WithoutStdinSendFails) {
  ZvChildProcess child("/bin/echo", {"hello"});
  EXPECT_TRUE(child.WaitFor("hello"));
  EXPECT_FALSE(child.Send("x"));
  EXPECT_EQ(child.WaitExit(), 0);
}

}  // namespace
