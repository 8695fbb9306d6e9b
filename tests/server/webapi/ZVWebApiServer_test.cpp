// The local web API server over real loopback HTTP: signed requests
// answered from the demo fixture, the service's refusals, faults per port,
// GET routes, the recorder, bounded requests and a log without secrets.
#include "server/webapi/ZVWebApiServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "WebApiPeer.h"
#include "ZvDescriptorCeiling.h"
#include "ZvRawPeer.h"
#include "ZvWait.h"
#include "ZvLogCapture.h"

namespace {

class WebApiServerTest : public ::testing::Test {
 protected:
  // ASSERT in SetUp stops the test if the server cannot start. The tests use port indexes 0 to 2
  // of this server.
  void SetUp() override { ASSERT_TRUE(server_.Start(DemoOptions(3))); }
  uint16_t Port(size_t i = 0) const { return server_.Port(i); }
  // A signed request on port i; the parsed answer.
  std::string Call(const Form& form, size_t i = 0) { return Post(Port(i), Signed(form, web_)).body; }

  // The prefix and key Signed signs with; a test may copy and alter it to sign with a different
  // key.
  ZVWebApiFixture web_ = DemoWeb();
  ZVWebApiServer server_;
};

// Each row posts a signed form on port 0 and reads one member of the JSON answer by a slash path,
// where numbers index arrays. "return" holds the service's code: 405 for a wrong password, 400 for
// an unknown user or room, 404 for a missing password, 407 for a wrong card password, 406 for a
// meeting beyond the balance.
TEST_F(WebApiServerTest, SignedRequestsAreAnsweredFromTheFixture) {
  struct Row {
    const char* name;
    // Each form lists its names in ascending order. The refusal test shows that Signed keeps the
    // given order and that the server answers 403 to names out of order.
    Form form;
    const char* path;  // member read back
    const char* value;
  } const rows[] = {
      {"login",
       {{"method", "umx.user.login"}, {"password", "alice123"}, {"timestamp", kStamp}, {"username", "alice"}},
       "loginInfo/userId",
       "1001"},
      {"login record carries the mobile number",
       {{"method", "umx.user.login"}, {"password", "bob123"}, {"timestamp", kStamp}, {"username", "bob"}},
       "loginInfo/mphone",
       "13800000002"},
      {"login with a wrong password",
       {{"method", "umx.user.login"}, {"password", "nope"}, {"timestamp", kStamp}, {"username", "alice"}},
       "return",
       "405"},
      {"login of an unknown user",
       {{"method", "umx.user.login"}, {"password", "x"}, {"timestamp", kStamp}, {"username", "zed"}},
       "return",
       "400"},
      {"login without a password",
       {{"method", "umx.user.login"}, {"timestamp", kStamp}, {"username", "alice"}},
       "return",
       "404"},
      {"user info",
       {{"method", "umx.user.get"}, {"timestamp", kStamp}, {"userId", "1003"}},
       "userInfo/nickname",
       "Carol"},
      {"rooms to join",
       {{"method", "umx.join.room.get"}, {"timestamp", kStamp}, {"userId", "1002"}},
       "roomInfo/1/roomName",
       "Board"},
      {"a permanent room",
       {{"method", "umx.join.room.get"}, {"timestamp", kStamp}, {"userId", "1002"}},
       "roomInfo/0/endTime",
       "2020-01-01 00:00"},
      {"rooms hosted",
       {{"method", "umx.host.room.get"}, {"timestamp", kStamp}, {"userId", "1003"}},
       "roomInfo/0/roomId",
       "102"},
      {"contacts with a fixed group",
       {{"method", "umx.contacts.get"}, {"timestamp", kStamp}, {"userId", "1001"}},
       "contacts/0/GRADE",
       "9999"},
      {"contact of a group",
       {{"method", "umx.contacts.get"}, {"timestamp", kStamp}, {"userId", "1001"}},
       "contacts/1/CONTACT_LIST/0/MPHONE",
       "13900000003"},
      {"departments",
       {{"method", "umx.org.user.get.dept"}, {"timestamp", kStamp}, {"userId", "1001"}},
       "deptInfoList/1/pid",
       "10"},
      {"department that cannot be opened",
       {{"method", "umx.org.user.get.dept"}, {"timestamp", kStamp}, {"userId", "1001"}},
       "deptInfoList/2/grade",
       "(none)"},
      {"persons of a department",
       {{"deptId", "12"}, {"method", "umx.org.dept.get.user"}, {"orgId", "10"}, {"timestamp", kStamp}},
       "userInfoList/1/username",
       "dave"},
      {"may call a meeting",
       {{"method", "umx.org.user.cancmt"}, {"timestamp", kStamp}, {"userId", "1001"}},
       "canMt",
       "true"},
      {"fee of a meeting",
       {{"method", "umx.room.create.fee"},
        {"roomStd", "1"},
        {"roomType", "1"},
        {"roomUCount", "8"},
        {"timestamp", kStamp},
        {"userId", "1002"}},
       "feeInfo/afterFeeBalance",
       "-75"},
      {"balance is the return value",
       {{"method", "umx.user.account.balance"}, {"timestamp", kStamp}, {"userId", "1001"}},
       "return",
       "500"},
      {"join a room with its password",
       {{"method", "umx.room.join.verify.rt"}, {"roomKey", "102"}, {"roompass", "board"}, {"timestamp", kStamp}},
       "roomLoginMode",
       "2"},
      {"join a room with a wrong password",
       {{"method", "umx.room.join.verify.rt"}, {"roomKey", "102"}, {"roompass", "x"}, {"timestamp", kStamp}},
       "return",
       "405"},
      {"join a room that does not exist",
       {{"method", "umx.room.join.verify.rt"}, {"roomKey", "999"}, {"timestamp", kStamp}},
       "return",
       "400"},
      {"verification code",
       {{"method", "umx.user.verifycode.get"}, {"mphone", "13911112222"}, {"timestamp", kStamp}},
       "verifycode",
       "246810"},
      {"one-time password",
       {{"method", "umx.user.send.dynamicpass"}, {"timestamp", kStamp}, {"username", "carol"}},
       "dynamicPass",
       "135790"},
      {"sign-up of a taken mobile number",
       {{"method", "umx.user.register"}, {"mphone", "13800000001"}, {"password", "pw"}, {"timestamp", kStamp}},
       "return",
       "400"},
      {"is a name registered",
       {{"method", "umx.user.isReg"}, {"timestamp", kStamp}, {"username", "dave"}},
       "return",
       "400"},
      {"recharge with an expired card",
       {{"method", "umx.user.fee.recharge"},
        {"pass", "cardpass2"},
        {"sid", "CARD0002"},
        {"timestamp", kStamp},
        {"userId", "1004"}},
       "return",
       "405"},
      {"recharge with a wrong card password",
       {{"method", "umx.user.fee.recharge"},
        {"pass", "x"},
        {"sid", "CARD0001"},
        {"timestamp", kStamp},
        {"userId", "1004"}},
       "return",
       "407"},
      {"meeting beyond the balance",
       {{"endTime", "2026-01-01 10:00"},
        {"method", "umx.room.create"},
        {"roomName", "Big"},
        {"roomUCount", "100"},
        {"startTime", "2026-01-01 09:00"},
        {"timestamp", kStamp},
        {"userId", "1002"}},
       "return",
       "406"},
      {"invitation to a room",
       {{"attendees", "1002,1003"},
        {"method", "umx.room.invite"},
        {"roomId", "101"},
        {"timestamp", kStamp},
        {"userId", "1001"}},
       "return",
       "200"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Json answer(Call(r.form));
    // The answer must parse as JSON before a path is read; a failure stops the test.
    ASSERT_NE(answer.o, nullptr);
    EXPECT_EQ(answer.Text(r.path), r.value);
  }
}

// gtest builds a new fixture and server for each TEST_F, so these changes last only within this
// test. The steps depend on their order: the recharge leaves user 1004 at 100, a second use of the
// same card gets 406, and the balance after a three-person meeting is 70, so that meeting cost 30.
TEST_F(WebApiServerTest, AccountChangesHoldForLaterRequests) {
  struct Step {
    const char* name;
    Form form;
    const char* path;
    const char* value;
  } const steps[] = {
      {"recharge",
       {{"method", "umx.user.fee.recharge"},
        {"pass", "cardpass1"},
        {"sid", "CARD0001"},
        {"timestamp", kStamp},
        {"userId", "1004"}},
       "return",
       "200"},
      {"balance grew",
       {{"method", "umx.user.account.balance"}, {"timestamp", kStamp}, {"userId", "1004"}},
       "return",
       "100"},
      {"card used once",
       {{"method", "umx.user.fee.recharge"},
        {"pass", "cardpass1"},
        {"sid", "CARD0001"},
        {"timestamp", kStamp},
        {"userId", "1004"}},
       "return",
       "406"},
      {"meeting created",
       {{"method", "umx.room.create"},
        {"roomName", "Weekly"},
        {"roomUCount", "3"},
        {"timestamp", kStamp},
        {"userId", "1004"}},
       "return",
       "200"},
      {"fee paid", {{"method", "umx.user.account.balance"}, {"timestamp", kStamp}, {"userId", "1004"}}, "return", "70"},
      {"meeting hosted",
       {{"method", "umx.host.room.get"}, {"timestamp", kStamp}, {"userId", "1004"}},
       "roomInfo/0/roomName",
       "Weekly"},
      {"password changed",
       {{"method", "umx.user.edit.password"}, {"pass", "new-pw"}, {"timestamp", kStamp}, {"username", "dave"}},
       "return",
       "200"},
      {"old password refused",
       {{"method", "umx.user.login"}, {"password", "dave123"}, {"timestamp", kStamp}, {"username", "dave"}},
       "return",
       "405"},
      {"new password taken",
       {{"method", "umx.user.login"}, {"password", "new-pw"}, {"timestamp", kStamp}, {"username", "dave"}},
       "loginInfo/userId",
       "1004"},
      {"sign-up",
       {{"email", "new@example.com"}, {"method", "umx.user.register"}, {"password", "pw1"}, {"timestamp", kStamp}},
       "return",
       "200"},
      {"login by e-mail",
       {{"method", "umx.user.login"}, {"password", "pw1"}, {"timestamp", kStamp}, {"username", "new@example.com"}},
       "loginInfo/username",
       "new@example.com"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // A later step fails if an earlier one did not change the server's state as expected, for
    // example the logins after the password change.
    EXPECT_EQ(Json(Call(s.form)).Text(s.path), s.value);
  }
}

TEST_F(WebApiServerTest, RefusesAsTheServiceDoes) {
  const Form get = {{"method", "umx.user.get"}, {"timestamp", kStamp}, {"userId", "1001"}};
  // The copy differs only in the key's first character, so its length stays usable but every
  // signature made with it differs.
  ZVWebApiFixture wrong_key = web_;
  wrong_key.sign_key[0] = 'Z';
  std::string lower = Signed(get, web_);
  // Signs correctly, then lower-cases everything after the first "sign=". The +5 skips the five
  // characters of "sign=" itself, so only the hex letters change; '&' is unaffected by tolower.
  for (size_t i = lower.find("sign=") + 5; i < lower.size(); ++i) lower[i] = static_cast<char>(tolower(lower[i]));
  struct Row {
    const char* name;
    std::string body;
    const char* code;
  } const rows[] = {
      {"no signature", "method=umx.user.get&timestamp=20260102030405&userId=1001&", "402"},
      {"signed with another key", Signed(get, wrong_key), "403"},
      {"lower-case signature", lower, "403"},
      {"names not ascending", Signed({{"timestamp", kStamp}, {"method", "umx.user.get"}, {"userId", "1001"}}, web_),
       "403"},
      {"stamp of 12 digits", Signed({{"method", "umx.user.get"}, {"timestamp", "202601020304"}, {"userId", "1"}}, web_),
       "403"},
      {"unknown method", Signed({{"method", "umx.no.such"}, {"timestamp", kStamp}}, web_), "401"},
      {"no method", Signed({{"timestamp", kStamp}, {"userId", "1001"}}, web_), "401"},
      {"a command that is never sent",
       Signed({{"method", "umx.room.exists.course"}, {"timestamp", kStamp}, {"userId", "1001"}}, web_), "401"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const HttpResult got = Post(Port(), r.body);
    // Refusals still arrive as a complete HTTP answer with a JSON body; only the return code
    // differs.
    ASSERT_EQ(got.end, 0);
    EXPECT_EQ(Json(got.body).Text("return"), r.code);
  }
}

// A value holding "=" is signed over the raw text, "=" included; signed the
// way a retry rebuilt from the body without its "=" and "&" would sign it,
// the same body is refused.
TEST_F(WebApiServerTest, EqualsInsideAValueIsSignedOverTheRawText) {
  const Form form = {{"groups", "1"},   {"id", "0"},       {"method", "umx.contacts.edit"},
                     {"mphone", "139"}, {"name", "a=b=c"}, {"timestamp", kStamp},
                     {"userId", "1001"}};
  // The same form signed as Signed does is accepted first, so the refusal below comes only from
  // how the retry text was signed.
  EXPECT_EQ(Json(Call(form)).Text("return"), "200");
  std::string body, stripped = web_.sign_prefix;
  for (const auto& [name, value] : form) body += name + "=" + value + "&";
  for (char c : body) {
    // For the pair name=a=b=c, stripped gains "nameabc" and loses both '=' inside the value, which
    // the server's signed value "a=b=c" still holds.
    if (c != '&' && c != '=') stripped += c;
  }
  // The body is sent unchanged, with only its sign computed over prefix + stripped + key.
  const std::string retry_style = body + "sign=" + SignText(stripped + web_.sign_key) + "&";
  EXPECT_EQ(Json(Post(Port(), retry_style).body).Text("return"), "403");
}

// Contact and group changes are kept: each step's answer, then what the
// next contact list says (group names with their contacts' names, in order).
TEST_F(WebApiServerTest, ContactAndGroupChangesAreKeptForTheRun) {
  // Walks contacts/g until At finds nothing, then each group's CONTACT_LIST/c. It renders, for
  // example, "Friends[Erin,Frank] Colleagues[Grace] Project[]", so one compare checks group order,
  // names and membership.
  const auto list = [&] {
    const Json got(Call({{"method", "umx.contacts.get"}, {"timestamp", kStamp}, {"userId", "1001"}}));
    std::string text;
    for (size_t g = 0; got.At("contacts/" + std::to_string(g)) != nullptr; ++g) {
      const std::string at = "contacts/" + std::to_string(g);
      text += (g > 0 ? " " : "") + got.Text(at + "/NAME") + "[";
      for (size_t c = 0; got.At(at + "/CONTACT_LIST/" + std::to_string(c)) != nullptr; ++c) {
        text += (c > 0 ? "," : "") + got.Text(at + "/CONTACT_LIST/" + std::to_string(c) + "/NAME");
      }
      text += "]";
    }
    return text;
  };
  // The groups pair is pushed first because "groups" sorts before "id", keeping the names
  // ascending for the signature. A nullptr groups leaves it out, which the server refuses for an
  // addition.
  auto edit = [](const char* id, const char* name, const char* groups, const char* user) {
    Form f;
    if (groups != nullptr) f.push_back({"groups", groups});
    f.insert(f.end(), {{"id", id},
                       {"method", "umx.contacts.edit"},
                       {"mphone", "139"},
                       {"name", name},
                       {"timestamp", kStamp},
                       {"userId", user}});
    return f;
  };
  struct Row {
    const char* name;
    Form form;
    const char* code;
    const char* after;  // the contact list then
  } const rows[] = {
      {"a contact added to a group", edit("0", "Ivy", "3", "1001"), "200",
       "Friends[Erin,Frank] Colleagues[Grace] Project[Ivy]"},
      {"an addition without a group is refused", edit("0", "Nobody", nullptr, "1001"), "400",
       "Friends[Erin,Frank] Colleagues[Grace] Project[Ivy]"},
      {"an addition to an unknown group is refused", edit("0", "Nobody", "99", "1001"), "400",
       "Friends[Erin,Frank] Colleagues[Grace] Project[Ivy]"},
      {"an edit by the contact's id, no user id", edit("2001", "Erin W", "1", "0"), "200",
       "Friends[Erin W,Frank] Colleagues[Grace] Project[Ivy]"},
      {"an edit of an unknown contact is refused", edit("9999", "X", "1", "0"), "400",
       "Friends[Erin W,Frank] Colleagues[Grace] Project[Ivy]"},
      {"two contacts removed",
       {{"ids", "2002,2003"}, {"method", "umx.contacts.remove"}, {"timestamp", kStamp}},
       "200",
       "Friends[Erin W] Colleagues[] Project[Ivy]"},
      {"a removal of nobody is refused",
       {{"ids", "2002"}, {"method", "umx.contacts.remove"}, {"timestamp", kStamp}},
       "400",
       "Friends[Erin W] Colleagues[] Project[Ivy]"},
      {"a group made",
       {{"gid", "0"},
        {"method", "umx.contacts.group.edit"},
        {"name", "Band"},
        {"timestamp", kStamp},
        {"userId", "1001"}},
       "200",
       "Friends[Erin W] Colleagues[] Project[Ivy] Band[]"},
      {"a group renamed",
       {{"gid", "4"}, {"method", "umx.contacts.group.edit"}, {"name", "Choir"}, {"timestamp", kStamp}, {"userId", "0"}},
       "200",
       "Friends[Erin W] Colleagues[] Project[Ivy] Choir[]"},
      {"a fixed group is not renamed",
       {{"gid", "1"}, {"method", "umx.contacts.group.edit"}, {"name", "X"}, {"timestamp", kStamp}, {"userId", "0"}},
       "400",
       "Friends[Erin W] Colleagues[] Project[Ivy] Choir[]"},
      {"a group removed, its contact kept in the first fixed group",
       {{"gid", "3"}, {"isRemoveContact", "0"}, {"method", "umx.contacts.group.remove"}, {"timestamp", kStamp}},
       "200",
       "Friends[Erin W,Ivy] Colleagues[] Choir[]"},
      {"a fixed group is not removed",
       {{"gid", "2"}, {"isRemoveContact", "1"}, {"method", "umx.contacts.group.remove"}, {"timestamp", kStamp}},
       "400",
       "Friends[Erin W,Ivy] Colleagues[] Choir[]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Json(Call(r.form)).Text("return"), r.code);
    // The list is checked after every row, so a refused step must leave it exactly as the row
    // before.
    EXPECT_EQ(list(), r.after);
  }
}

TEST_F(WebApiServerTest, ReturnIsTextOrNumberBySwitch) {
  const Form login = {
      {"method", "umx.user.login"}, {"password", "alice123"}, {"timestamp", kStamp}, {"username", "alice"}};
  const Form balance = {{"method", "umx.user.account.balance"}, {"timestamp", kStamp}, {"userId", "1001"}};
  // The setting stays on the server between calls. The false pass is checked first, then true,
  // each over a login, a balance and a refusal.
  for (const bool number : {false, true}) {
    SCOPED_TRACE(number);
    server_.SetReturnNumber(number);
    for (const Form* form : {&login, &balance}) {
      const Json answer(Call(*form));
      ASSERT_NE(answer.At("return"), nullptr);
      EXPECT_EQ(json_object_get_type(answer.At("return")), number ? json_type_int : json_type_string);
    }
    // An unsigned body, to show that refusals follow the switch too.
    const Json refused(Post(Port(), "method=umx.user.get&timestamp=20260102030405&").body);
    EXPECT_EQ(json_object_get_type(refused.At("return")), number ? json_type_int : json_type_string);
    // Text reads "402" whether the member is a JSON string or an int.
    EXPECT_EQ(refused.Text("return"), "402");
  }
}

// Faults are set on port index 1 only. An end of -1 is expected for refusal, status 500 and a
// silent close. The other faults still give an answer whose size is checked: 45 bytes of non-JSON,
// an empty body, or kZVWebApiLargeAnswerBytes of valid JSON.
TEST_F(WebApiServerTest, FaultsHoldPerPortAndPutRight) {
  const Form get = {{"method", "umx.user.get"}, {"timestamp", kStamp}, {"userId", "1001"}};
  struct Row {
    const char* name;
    ZVWebApiFault fault;
    int32_t end;        // the client's end code
    size_t body_bytes;  // of a whole answer
    bool json;
  } const rows[] = {
      {"refused", ZVWebApiFault::kRefused, -1, 0, false},
      {"status 500", ZVWebApiFault::kStatus500, -1, 0, false},
      {"closed without answer", ZVWebApiFault::kCloseWithoutAnswer, -1, 0, false},
      {"not JSON", ZVWebApiFault::kNotJson, 0, 45, false},
      {"empty 200", ZVWebApiFault::kEmpty200, 0, 0, false},
      {"200 KB answer", ZVWebApiFault::kLarge200, 0, kZVWebApiLargeAnswerBytes, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    server_.SetFault(1, r.fault);
    const HttpResult bad = Post(Port(1), Signed(get, web_));
    EXPECT_EQ(bad.end, r.end);
    // Only rows that end with 0 got a body, so only they check its size and whether it parses.
    if (r.end == 0) {
      EXPECT_EQ(bad.body.size(), r.body_bytes);
      EXPECT_EQ(Json(bad.body).o != nullptr, r.json);
    }
    // The ports on either side answer as ever.
    for (size_t other : {size_t{0}, size_t{2}}) {
      EXPECT_EQ(Json(Call(get, other)).Text("userInfo/userId"), "1001");
    }
    // The fault is lifted before the next row, and port 1 must answer normally again at once.
    server_.SetFault(1, ZVWebApiFault::kNone);
    EXPECT_EQ(Json(Call(get, 1)).Text("userInfo/userId"), "1001");
  }
}

TEST_F(WebApiServerTest, DelayedAnswersComeNoSoonerThanTheDelay) {
  const Form get = {{"method", "umx.user.get"}, {"timestamp", kStamp}, {"userId", "1001"}};
  for (const ZVWebApiFault fault : {ZVWebApiFault::kNone, ZVWebApiFault::kCloseWithoutAnswer}) {
    SCOPED_TRACE(static_cast<int>(fault));
    // Fault and delay are set again on each pass; the close fault must also wait out the delay
    // before closing.
    server_.SetFault(2, fault);
    server_.SetDelay(2, 400);
    // A steady clock is used, so changes to the wall clock cannot shorten the measured wait.
    const auto start = std::chrono::steady_clock::now();
    const HttpResult got = Post(Port(2), Signed(get, web_));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(got.end, fault == ZVWebApiFault::kNone ? 0 : -1);
    // Other ports are not held up.
    EXPECT_EQ(Json(Call(get, 0)).Text("return"), "200");
  }
}

TEST_F(WebApiServerTest, GetRoutesAnswerRawRequests) {
  // Routes match the full target, query included: "/dbcall?cmd=1006" is served while
  // "/dbcall?cmd=1007" has no route.
  server_.SetRoute("/zvmeeting/manifest.plist", 200, "<key>bundle-version</key>\n<string>2.1.15.3</string>");
  server_.SetRoute("/dbcall?cmd=1006", 200, "OVANTICENTERDBCALL2;1|Sales;2|Engineering;");
  server_.SetRoute("/gone", 404, "");
  struct Row {
    const char* name;
    const char* target;
    int32_t end;
    const char* body;
  } const rows[] = {
      {"manifest", "/zvmeeting/manifest.plist", 0, "<key>bundle-version</key>\n<string>2.1.15.3</string>"},
      {"DB call with its query", "/dbcall?cmd=1006", 0, "OVANTICENTERDBCALL2;1|Sales;2|Engineering;"},
      {"route set to 404", "/gone", -1, ""},
      {"no route", "/dbcall?cmd=1007", -1, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const HttpResult got = Request(Port(), r.target);
    EXPECT_EQ(got.end, r.end);
    if (r.end == 0) {
      EXPECT_EQ(got.body, r.body);
    }
  }
  server_.ClearRoutes();
  EXPECT_EQ(Request(Port(), "/gone").end, -1);
  // After ClearRoutes the raw answer shows the server's own status line; 22 is the length of
  // "HTTP/1.0 404 Not Found".
  EXPECT_EQ(RawExchange(Port(), "GET /zvmeeting/manifest.plist HTTP/1.0\r\n\r\n").received.substr(0, 22),
            "HTTP/1.0 404 Not Found");
}

TEST_F(WebApiServerTest, RecorderKeepsEveryRequestAsReceived) {
  const std::string body = Signed({{"method", "umx.user.get"}, {"timestamp", kStamp}, {"userId", "1002"}}, web_);
  server_.SetRoute("/m", 200, "x");
  // Port 2 answers with status 500, giving a record whose request was never judged.
  server_.SetFault(2, ZVWebApiFault::kStatus500);
  ASSERT_EQ(Post(Port(1), body).end, 0);
  ASSERT_EQ(Request(Port(0), "/m").end, 0);
  ASSERT_EQ(Post(Port(2), body).end, -1);
  ASSERT_EQ(Post(Port(0), "method=umx.user.get&").end, 0);
  // The test waits until four records exist before taking the list, so none is missing when it is
  // read.
  ASSERT_TRUE(server_.WaitForRequests(4, 15000));
  const std::vector<ZVWebApiRecord> got = server_.Requests();
  ASSERT_EQ(got.size(), 4u);
  struct Row {
    size_t port_index;
    const char* http_method;
    const char* target;
    std::string body;
    const char* api_method;
    const char* code;
    int status;
  } const rows[] = {
      {1, "POST", "/umxapi", body, "umx.user.get", "200", 200},
      {0, "GET", "/m", "", "", "", 200},
      {2, "POST", "/umxapi", body, "", "", 500},
      {0, "POST", "/umxapi", "method=umx.user.get&", "umx.user.get", "402", 200},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].port_index, rows[i].port_index);
    EXPECT_EQ(got[i].port, Port(rows[i].port_index));
    EXPECT_EQ(got[i].http_method, rows[i].http_method);
    EXPECT_EQ(got[i].target, rows[i].target);
    EXPECT_EQ(got[i].body, rows[i].body);
    EXPECT_EQ(got[i].api_method, rows[i].api_method);
    EXPECT_EQ(got[i].code, rows[i].code);
    EXPECT_EQ(got[i].status, rows[i].status);
  }
  // ClearRequests empties the record list.
  server_.ClearRequests();
  EXPECT_TRUE(server_.Requests().empty());
}

TEST(WebApiServer, OverLongAndMalformedRequestsAreClosed) {
  ZVWebApiServerOptions options = DemoOptions();
  // The head is bounded at 1024 bytes and the body at 4096. The 2000-byte pad breaks the head
  // bound. A declared length of 4097, one past the body bound, is refused from the head alone,
  // while exactly 4096 is read and answered 200.
  options.max_head = 1024;
  options.max_body = 4096;
  ZVWebApiServer server;
  ASSERT_TRUE(server.Start(options));
  struct Row {
    const char* name;
    std::string request;
    const char* answer;  // start of what comes back; "" none
  } const rows[] = {
      {"head over the bound", "POST /umxapi HTTP/1.0\r\nX-Pad: " + std::string(2000, 'a'), ""},
      {"declared body over the bound", "POST /umxapi HTTP/1.0\r\nContent-Length: 4097\r\n\r\n", ""},
      {"body over the bound sent whole",
       "POST /umxapi HTTP/1.0\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'a'), ""},
      {"POST without length", "POST /umxapi HTTP/1.0\r\n\r\nmethod=x&", "HTTP/1.0 411 "},
      {"malformed request line", "POST\r\n\r\n", "HTTP/1.0 400 "},
      {"other method", "PUT /umxapi HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 405 "},
      {"body at the bound is read", "POST /umxapi HTTP/1.0\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'a'),
       "HTTP/1.0 200 OK"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const RawResult got = RawExchange(server.Port(0), r.request);
    ASSERT_TRUE(got.connected);
    // Every row ends with the server closing the connection, whether or not it answered first.
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.received.substr(0, strlen(r.answer)), r.answer);
    // An empty expected start matches anything, so these rows must also have received nothing at
    // all.
    if (r.answer[0] == 0) {
      EXPECT_EQ(got.received, "");
    }
  }
}

TEST(WebApiServer, ConnectionWithoutAWholeRequestIsClosedAfterTheTimeOut) {
  ZVWebApiServerOptions options = DemoOptions();
  options.request_timeout_ms = 200;
  ZVWebApiServer server;
  ASSERT_TRUE(server.Start(options));
  // Only 5 of the 10 declared body bytes are sent, so the request never completes and the 200 ms
  // timeout closes it unanswered.
  const RawResult got = RawExchange(server.Port(0), "POST /umxapi HTTP/1.0\r\nContent-Length: 10\r\n\r\nshort");
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(got.received, "");
}

// Idle connections give way: with every slot taken by connections that have
// sent nothing, or with no descriptor left, a new request is still answered
// and the oldest idle connection is closed.
TEST(WebApiServer, IdleConnectionsGiveWayToARequest) {
  ZVWebApiServerOptions options = DemoOptions();
  options.max_connections = 4;
  ZvLogCapture log;
  ZVWebApiServer server;
  ASSERT_TRUE(server.Start(options));
  const Form login = {
      {"method", "umx.user.login"}, {"password", "alice123"}, {"timestamp", kStamp}, {"username", "alice"}};
  // Files closed after the idle connections came leave free numbers below
  // theirs, as in a process that has run a while.
  int files[2];
  // Two descriptors are taken before the idle connections and freed after them.
  for (int& f : files) f = open("/dev/null", O_RDONLY | O_CLOEXEC);
  RawTcp idle[4];
  for (RawTcp& c : idle) ASSERT_TRUE(c.Connect(server.Port(0)));
  // All four slots of max_connections must be held before the request that needs one is sent.
  ASSERT_TRUE(ZvWaitUntil([&] { return server.OpenConnections() == 4; }));
  for (int f : files) close(f);
  const HttpResult full = Post(server.Port(0), Signed(login, DemoWeb()));
  EXPECT_EQ(full.end, 0) << "all slots idle";
  // Making room closes the oldest idle connection, idle[0].
  EXPECT_TRUE(idle[0].ClosedByPeer(10000));

  // The socket is created before the ceiling is set, so the test already holds the descriptor it
  // will connect with.
  const int fresh = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    ZvDescriptorCeiling ceiling;
    ASSERT_TRUE(ceiling.Set());
    ASSERT_TRUE(ZvConnectLoopback(fresh, server.Port(0)));
    // With the ceiling in place, the server is expected to close the next oldest idle connection.
    EXPECT_TRUE(idle[1].ClosedByPeer(10000)) << "out of descriptors";
  }
  RawTcp request;
  request.Adopt(fresh);
  const std::string body = Signed(login, DemoWeb());
  const std::string head = "POST /umxapi HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_TRUE(request.SendRaw(Bytes(head.begin(), head.end())));
  ASSERT_TRUE(request.SendRaw(Bytes(body.begin(), body.end())));
  // 15 is the length of "HTTP/1.0 200 OK", the whole status line up to its CR LF.
  const auto answer = request.ReadBytes(15);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(std::string(answer->begin(), answer->end()), "HTTP/1.0 200 OK");
}

TEST(WebApiServer, StartsOnlyOnLoopbackWithUsableKeys) {
  struct Row {
    const char* name;
    const char* address;
    std::string prefix;
    std::string key;
    bool starts;
  } const rows[] = {
      {"demo", "127.0.0.1", DemoWeb().sign_prefix, DemoWeb().sign_key, true},
      {"other loopback address", "127.0.0.2", DemoWeb().sign_prefix, DemoWeb().sign_key, true},
      {"any address", "0.0.0.0", DemoWeb().sign_prefix, DemoWeb().sign_key, false},
      {"not an address", "localhost", DemoWeb().sign_prefix, DemoWeb().sign_key, false},
      {"no keys", "127.0.0.1", "", "", false},
      {"short key", "127.0.0.1", DemoWeb().sign_prefix, "short", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVWebApiServerOptions options = DemoOptions();
    options.bind_address = r.address;
    options.web.sign_prefix = r.prefix;
    options.web.sign_key = r.key;
    ZVWebApiServer server;
    EXPECT_EQ(server.Start(options), r.starts);
  }
}

TEST(WebApiServer, LogHoldsNoKeyOrPassword) {
  ZvLogCapture log;
  ZVWebApiServer server;
  ASSERT_TRUE(server.Start(DemoOptions()));
  const ZVWebApiFixture web = DemoWeb();
  // These forms carry a login password, a new password, a room password and a card password; none
  // of them, nor the prefix or key, may reach the log.
  const Form forms[] = {
      {{"method", "umx.user.login"}, {"password", "alice123"}, {"timestamp", kStamp}, {"username", "alice"}},
      {{"method", "umx.user.edit.password"}, {"pass", "secret-new"}, {"timestamp", kStamp}, {"username", "bob"}},
      {{"method", "umx.room.join.verify.rt"}, {"roomKey", "102"}, {"roompass", "board"}, {"timestamp", kStamp}},
      {{"method", "umx.user.fee.recharge"},
       {"pass", "cardpass1"},
       {"sid", "CARD0001"},
       {"timestamp", kStamp},
       {"userId", "1001"}},
  };
  for (const Form& f : forms) ASSERT_EQ(Post(server.Port(0), Signed(f, web)).end, 0);
  // Refused requests are logged too.
  ASSERT_EQ(Post(server.Port(0), "method=umx.user.login&password=alice123&timestamp=1&").end, 0);
  server.SetRoute("/dbcall", 200, "x");
  // The route is "/dbcall", but the target carries a query, so no route matches. The secret in its
  // query must still stay out of the log.
  ASSERT_EQ(Request(server.Port(0), "/dbcall?user=alice&pwd=alice123").end, -1);
  // Stop comes before the log checks, so the checks read the log after the server has finished.
  server.Stop();
  ASSERT_TRUE(log.Contains("umx.user.login"));
  // A password field is logged only as "[set]", not as its value.
  ASSERT_TRUE(log.Contains("password=[set]"));
  for (const char* secret :
       {"alice123", "secret-new", "board", "cardpass1", web.sign_prefix.c_str(), web.sign_key.c_str()}) {
    SCOPED_TRACE(secret);
    EXPECT_FALSE(log.Contains(secret));
  }
}

// A client's CR LF in the body or the target cannot start a forged log
// line, nor its ESC reach the terminal: they are logged escaped.
TEST(WebApiServer, LogEscapesTheClientsControlCharacters) {
  ZvLogCapture log;
  ZVWebApiServer server;
  ASSERT_TRUE(server.Start(DemoOptions()));
  ASSERT_EQ(Post(server.Port(0), "method=umx.user.login&username=a\r\nZVLog: forged\x1B[2J&timestamp=1&").end, 0);
  // The target holds ESC and BEL inside a terminal sequence; both must appear only as \x1B and
  // \x07 text.
  const RawResult got = RawExchange(server.Port(0), "GET /route\x1B]0;title\x07 HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(got.connected);
  server.Stop();
  ASSERT_TRUE(log.Contains("username=a\\r\\nZVLog: forged\\x1B[2J"));
  ASSERT_TRUE(log.Contains("/route\\x1B]0;title\\x07"));
  // No raw newline may come before the injected text, and no raw ESC or BEL byte may appear
  // anywhere in the log.
  EXPECT_FALSE(log.Contains("\nZVLog: forged"));
  EXPECT_FALSE(log.Contains("\x1B"));
  EXPECT_FALSE(log.Contains("\x07"));
}

}  // namespace
