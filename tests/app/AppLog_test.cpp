// The log redaction of web answers and login strings: no secret value
// reaches a log line, everything else stays readable.
#include <gtest/gtest.h>

#include <string>

#include "app/AppLog.h"

// Secret values become "[set]" or "[empty]", and keys are matched regardless of case. A parsed
// JSON answer comes back with its members sorted by key ("return" moves last), and a secret object
// collapses to "[set]".
TEST(AppLog, MasksSecretValues) {
  struct Row {
    const char* name;
    const char* text;
    const char* expected;
  };
  // In form text the value after a secret key runs on past any '&'. For example,
  // data={"a":"x&pass=y",...} keeps nothing after "pass=[set]", so "zzzzzz" is masked with it.
  const Row rows[] = {
      {"login answer", R"({"return":"200","loginInfo":{"userId":7,"username":"bob","password":"bob123"}})",
       R"({"loginInfo":{"password":"[set]","userId":7,"username":"bob"},"return":"200"})"},
      {"verify code in any case", R"({"return":"200","VerifyCode":"4711"})",
       R"({"VerifyCode":"[set]","return":"200"})"},
      {"room passwords in a list", R"({"roomInfo":[{"roomId":3,"roomPass":"x"},{"roomId":4,"roomPass":""}]})",
       R"({"roomInfo":[{"roomId":3,"roomPass":"[set]"},{"roomId":4,"roomPass":"[empty]"}]})"},
      {"login string", "UserName=bob&Password=bob123&Classpwd=&RoomID=5",
       "UserName=bob&Password=[set]&Classpwd=[empty]&RoomID=5"},
      {"request with a verify code", "cmd=31&mphone=123&verifycode=9876&password=p",
       "cmd=31&mphone=123&verifycode=[set]&password=[set]"},
      {"no JSON, no secrets", "plain text", "plain text"},
      {"JSON cut short: its members still masked",
       R"({"roomInfo":[{"roomId":3,"roomPass":"x"},{"verifyCode":"12","roomPass":"rpw0sec)",
       R"({"roomInfo":[{"roomId":3,"roomPass":"[set]"},{"verifyCode":"[set]","roomPass":"[set]")"},
      {"a line break cannot start a forged line", "a=1\r\nZVLog: forged", "a=1\\r\\nZVLog: forged"},
      {"a pair in one string, a secret member after it", R"({"a":"x&pass=y","Classpwd":{"k":"&zzzzzz"}})",
       R"({"Classpwd":"[set]","a":"x&pass=[set]"})"},
      {"the same carried in a login string", R"(data={"a":"x&pass=y","Classpwd":{"k":"&zzzzzz"}})",
       R"(data={"a":"x&pass=[set])"},
      {"a room named like a key before a password holding an '&'",
       R"({"roomList":[{"roomName":"Lunch&pass=","roomPass":"x"},{"roomName":"B","roomPass":"ab&Tail0fSecret"}]})",
       R"({"roomList":[{"roomName":"Lunch&pass=[empty]","roomPass":"[set]"},{"roomName":"B","roomPass":"[set]"}]})"},
      {"a verify code after a pair in a string", R"({"n":"a&verifycode=","VerifyCode":"&4711"})",
       R"({"VerifyCode":"[set]","n":"a&verifycode=[empty]"})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // CR and LF come out escaped as \r and \n, so one entry cannot start a second log line.
    EXPECT_EQ(ZVApp_LoggableText(r.text), r.expected);
  }
}

// Past 64 KiB an answer is masked without a parsed document: the same
// members are masked, whatever the rooms before them are called.
TEST(AppLog, LongAnswerKeepsItsSecrets) {
  // Each room is 43 bytes and is repeated until the text passes 70000 bytes, beyond the 64 KiB at
  // which parsing stops.
  std::string rooms;
  while (rooms.size() < 70000) rooms += R"({"roomName":"Lunch&pass=","roomPass":"x"},)";
  struct Row {
    const char* name;
    std::string answer;
    const char* secret;
  };
  const Row rows[] = {
      {"a password holding an '&' after rooms named like a key",
       R"({"roomList":[)" + rooms + R"({"roomName":"B","roomPass":"ab&Tail0fSecret"}]})", "Tail0fSecret"},
      {"a secret object after a pair in a string",
       R"({"roomList":[)" + rooms + R"({"a":"x&pass=y","Classpwd":{"k":"&zzzzzz"}}]})", "zzzzzz"},
      {"the same cut short", R"({"roomList":[)" + rooms + R"({"a":"x&pass=y","Classpwd":{"k":"&zzzzzz)", "zzzzzz"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // This guards that each row really takes the unparsed path.
    ASSERT_GT(r.answer.size(), 65536u);
    // The limit is twice the size, so nothing is cut for length and only masking is tested.
    const std::string logged = ZVApp_LoggedAnswer(r.answer, r.answer.size() * 2);
    EXPECT_EQ(logged.find(r.secret), std::string::npos);
    // The repeated rooms' own passwords must be masked too.
    EXPECT_EQ(logged.find("\"roomPass\":\"x\""), std::string::npos);
  }
}

TEST(AppLog, SecretKeys) {
  // Matching is case-insensitive but exact: "verify", "verifycodes" and the empty key are not
  // secret.
  for (const char* key : {"password", "Password", "roomPass", "Classpwd", "verifycode", "VERIFYCODE"}) {
    EXPECT_TRUE(ZVApp_IsSecretKey(key)) << key;
  }
  for (const char* key : {"username", "verify", "verifycodes", "userId", ""}) {
    EXPECT_FALSE(ZVApp_IsSecretKey(key)) << key;
  }
}
