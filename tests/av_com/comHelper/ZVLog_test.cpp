/*
 * Checks the logger and its text helpers through ZvLogCapture, whose Lines() hands back what was
 * written after it was made. Each captured line must start with a fixed "ZVLog:[date time] "
 * prefix and end in CR LF, and Bodies strips both so that cases compare only the logged text.
 * Further tables cover escaping, printf-style formatting, overlong text, masking of secrets in
 * login strings and in JSON that may be broken, and the length-limited cut that follows masking.
 */
#include "av_com/comHelper/ZVLog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "ZvLogCapture.h"

namespace {

// Length of the prefix below: "ZVLog:[" 7, the date 10, a blank 1, the time 8 and "] " 2, which
// makes 28.
constexpr size_t kPrefixLength = 28;

// "ZVLog:[YYYY/MM/DD hh:mm:ss] ": digits where the pattern has 'd'.
bool HasPrefix(const std::string& line) {
  const std::string pattern = "ZVLog:[dddd/dd/dd dd:dd:dd] ";
  // A short line fails here, before the loop, so line[i] never reads past its end.
  if (line.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The cast keeps isdigit defined for bytes above 0x7F, which a plain char would pass as
    // negative.
    const bool ok = pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> Bodies(const std::vector<std::string>& lines) {
  std::vector<std::string> bodies;
  for (const auto& line : lines) {
    EXPECT_TRUE(HasPrefix(line)) << line;
    // Prefix plus the two-byte ending, so a line with an empty body is exactly 30 bytes.
    EXPECT_GE(line.size(), kPrefixLength + 2);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << line;
    // The body lies between the 28-byte prefix and the CR LF; for example, a 35-byte line holds a
    // 5-byte body.
    bodies.push_back(line.substr(kPrefixLength, line.size() - kPrefixLength - 2));
  }
  return bodies;
}

TEST(ZVLog, LinesPerNewline) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<std::string> bodies;
  };
  const Row rows[] = {
      {"two words on two lines", "first\nsecond", {"first", "second"}},
      {"one trailing newline", "only\n", {"only"}},
      {"empty text", "", {}},
      {"two newlines", "\n\n", {"", ""}},
      {"no newline", "plain", {"plain"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    // The text goes in as an argument, not as the format, so a '%' in it is never read as a
    // conversion. The rows show that each newline ends a line, a trailing one adds no empty line,
    // and "" writes nothing.
    ZVLog_Printf(0, "%s", r.text);
    const auto lines = log.Lines();
    EXPECT_EQ(Bodies(lines), r.bodies);
    // Both lines from one call must carry the same prefix, timestamp included.
    if (lines.size() == 2) {
      EXPECT_EQ(lines[0].substr(0, kPrefixLength), lines[1].substr(0, kPrefixLength));
    }
  }
}

TEST(ZVLog, EscapeTable) {
  struct Row {
    const char* name;
    std::string text;
    std::string escaped;
  };
  const Row rows[] = {
      {"plain text", "alice", "alice"},
      {"CR LF", "a\r\nb", "a\\r\\nb"},
      {"tab", "a\tb", "a\\tb"},
      {"other control bytes", std::string("a\x01\x1b\x7f", 4), "a\\x01\\x1B\\x7F"},
      {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
      {"backslash", "C:\\x", "C:\\\\x"},
      {"UTF-8 stays", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVLog_Escape(r.text), r.escaped);
  }
  // Logged, an escaped text stays one line.
  ZvLogCapture log;
  // Unescaped, the newline would start a second line that looks like a real prefix; escaped, the
  // capture sees one line.
  ZVLog_Printf(0, "name[%s]", ZVLog_Escape("x\nZVLog:[forged]").c_str());
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(ZVLog, FormatsLikePrintf) {
  ZvLogCapture log;
  ZVLog_Printf(0, "user[%d] name[%s] %.2f\n", 42, "ann", 1.5);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(Bodies(log.Lines())[0], "user[42] name[ann] 1.50");
}

TEST(ZVLog, OverlongTextIsCutNotOverflowed) {
  ZvLogCapture log;
  const std::string big(10000, 'x');
  ZVLog_Printf(0, "%s", big.c_str());
  ASSERT_EQ(log.Lines().size(), 1u);
  // Only an upper bound is checked: the whole line, prefix and CR LF included, fits in 4096 bytes.
  EXPECT_LE(log.Lines()[0].size(), 4096u);
  ZVLog_OutputLine(0, big.c_str());  // over 4096 characters: not written
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(ZVLog, MaskLoginStringTable) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"UserName=ann&Password=secret&RoomID=5", "UserName=ann&Password=[set]&RoomID=5"},
      {"Classpwd=x&ClassPwd=y&VPNPassword=z", "Classpwd=[set]&ClassPwd=[set]&VPNPassword=[set]"},
      {"ProxyPass=p&userpasswd=q&Password=", "ProxyPass=[set]&userpasswd=[set]&Password=[empty]"},
      {"SrvIP=1.2.3.4&PasswordHint=keep", "SrvIP=1.2.3.4&PasswordHint=keep"},
      {"", ""},
      {"novalue&Password", "novalue&Password"},
  };
  // Only names like Password or a pwd/pass ending are masked, so PasswordHint stays. A value
  // becomes [set], an empty one [empty], and a name with no '=' is left as it is.
  for (const Row& r : rows) EXPECT_EQ(ZVLog_MaskLoginString(r.in), r.out) << r.in;
}

// Text that does not parse as JSON (a cut answer, a broken one) still has
// its secret members masked, at any depth and whatever the value's kind.
TEST(ZVLog, MaskJsonPairsTable) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"cut answer", R"([{"roomName":"a","roomPass":"rpw0secret"},{"roomName":"b","roomP)",
       R"([{"roomName":"a","roomPass":"[set]"},{"roomName":"b","roomP)"},
      {"secret cut inside its value", R"({"id":1,"Password":"abc)", R"({"id":1,"Password":"[set]")"},
      {"spaces and empty", R"({ "userPwd" :  "" , "name":"x"})", R"({ "userPwd" :  "[empty]" , "name":"x"})"},
      {"escaped quote in the secret", R"({"pass":"a\"b","n":"c"})", R"({"pass":"[set]","n":"c"})"},
      {"number and null", R"({"roomPass":12345,"Classpwd":null})", R"({"roomPass":"[set]","Classpwd":"[empty]"})"},
      {"escaped key", R"({"room\u0050ass":"s3"})", R"({"room\u0050ass":"[set]"})"},
      {"value that only names a key", R"({"note":"roomPass","x":"y"})", R"({"note":"roomPass","x":"y"})"},
      {"container under a secret key", R"({"pass":{"a":"in","b":["x}"]},"n":1})", R"({"pass":"[set]","n":1})"},
      {"container under a secret key, cut", R"({"pass":[{"a":"in"},{"b")", R"({"pass":"[set]")"},
      {"not JSON at all", "plain text, no quotes", "plain text, no quotes"},
      {"quote never closed", R"(abc "roomPass)", R"(abc "roomPass)"},
  };
  // A secret's value of any kind, whether string, number, null, object or array, is replaced whole
  // by a quoted marker. A secret cut inside its value gets its closing quote, and a cut container
  // drops all that follows it.
  for (const Row& r : rows) EXPECT_EQ(ZVLog_MaskJsonPairs(r.in), r.out) << r.name;
  // Deep nesting costs no recursion.
  const std::string deep = std::string(200000, '[') + R"({"pass":"x"})";
  // Two hundred thousand open brackets are kept untouched, and only the one member is masked.
  EXPECT_EQ(ZVLog_MaskJsonPairs(deep), std::string(200000, '[') + R"({"pass":"[set]"})");
}

// Masked first, then cut: a cut never ends inside an escape, and says how
// long the whole was.
TEST(ZVLog, CutForLogTable) {
  struct Row {
    const char* name;
    std::string in;
    size_t max;
    std::string out;
  };
  const Row rows[] = {
      {"short stays", "abc", 3, "abc"},
      {"cut", "abcdef", 3, "(6 bytes, not logged whole) abc"},
      {"not inside \\n", "ab\\ncd", 3, "(6 bytes, not logged whole) ab"},
      {"not inside \\x1B", "a\\x1Bcd", 4, "(7 bytes, not logged whole) a"},
      {"whole escape kept", "a\\x1Bcd", 5, "(7 bytes, not logged whole) a\\x1B"},
  };
  // With max 4, "a\x1Bcd" would end inside the four-byte escape, so the cut backs off to "a"; with
  // max 5 the whole escape fits. The note gives the full length before the cut.
  for (const Row& r : rows) EXPECT_EQ(ZVLog_CutForLog(r.in, r.max), r.out) << r.name;
  // ZVLog_MaskedText both masks and escapes: the trailing newline comes out as the two characters
  // \n.
  EXPECT_EQ(ZVLog_CutForLog(ZVLog_MaskedText("a=1&userpass=zz&b=\n"), 100), "a=1&userpass=[set]&b=\\n");
}

}  // namespace
