// The web API object without the SDK object, against the local web API
// server: every command method's body and signature, the login read back,
// failures, follow-up requests from a callback, delegates that die before
// their answer, and values the request text can or cannot carry.
#include "sdk/facade/zVUMXWebServices.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "ZvChildProcess.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalHttp.h"
#include "sdk/core/CGlobalWebApi.h"
#include "sdk/facade/ZVUMXAnswer.h"
#include "server/webapi/ZVWebApiFixture.h"
#include "server/webapi/ZVWebApiServer.h"

namespace {

// The record is owned through this deleter, which releases it with CGlobal_Destroy.
struct RecordDeleter {
  void operator()(CGlobal* g) const { CGlobal_Destroy(g); }
};
using Record = std::unique_ptr<CGlobal, RecordDeleter>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// kStamp is the same moment that FixedClock returns, written as year, month, day, hour, minute and
// second.
constexpr char kStamp[] = "20260102030405";
// Each field sits in its own bit field: year 2026 in the low 16 bits, then month 1 at bit 16, day
// 2 at bit 24, hour 3 at bit 32, minute 4 at bit 40 and second 5 at bit 48, which gives kStamp
// "20260102030405".
uint64_t FixedClock() { return 2026u | 1ull << 16 | 2ull << 24 | 3ull << 32 | 4ull << 40 | 5ull << 48; }

// data holds no value when the callback was handed a null pointer.
struct Answer {
  uint32_t code;
  int cmd;
  std::optional<std::string> data;
};

class Collector : public zVUMXWebServicesDelegate {
 public:
  // StopAnswers runs before the members are destroyed, so no answer can be recorded into a dying
  // object.
  ~Collector() override { StopAnswers(); }
  void UMXWebServicesCallback(uint32_t code, int cmd, const char* data) override {
    {
      std::scoped_lock lock(mutex_);
      // The text is copied into a string so that it can still be read after the callback has
      // returned.
      got_.push_back({code, cmd, data != nullptr ? std::optional<std::string>(data) : std::nullopt});
    }
    // then runs after the lock is released, so a follow-up request whose answer comes back into
    // this callback cannot deadlock on the mutex, which is not recursive.
    if (then) then(code, cmd);
  }
  bool WaitFor(size_t n) {
    // Waits up to 30 s for at least n answers in total, counting all earlier ones.
    return ZvWaitUntil([&] { return Size() >= n; }, 30000);
  }
  size_t Size() {
    std::scoped_lock lock(mutex_);
    return got_.size();
  }
  Answer At(size_t i) {
    std::scoped_lock lock(mutex_);
    // at() throws if index i was never answered, instead of reading past the end.
    return got_.at(i);
  }
  // then is read without the mutex, so it must be set before the first request.
  std::function<void(uint32_t, int)> then;  // set before the first request

 private:
  std::mutex mutex_;
  std::vector<Answer> got_;
};

// The pairs must already be sorted. Each name and value is appended to the signing text and added
// to the body as name=value&. For {{"a","1"},{"method","m"}} the signing text is
// prefix+"a1methodm"+key, and the body is "a=1&method=m&sign=<digest>&".
std::string SignedBody(const Pairs& pairs, const ZVWebApiFixture& web) {
  std::string text = web.sign_prefix, body;
  for (const auto& [name, value] : pairs) {
    text += name + value;
    body += name + "=" + value + "&";
  }
  return body + "sign=" + CGlobal_UMXSign(text + web.sign_key) + "&";
}

class WebServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture supplies the signing prefix and key that both the server and the expected bodies
    // use.
    auto web = ZVWebApiFixture_Load(std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/webapi.ini");
    ASSERT_TRUE(web.has_value());
    web_ = *web;
  }
  // Port 0 lets the server choose a port for each listener. The configuration lists every address
  // as UMXAPI0, UMXAPI1 and so on, and the record is created after it has been written.
  void Start(size_t ports = 1) {
    ZVWebApiServerOptions o;
    o.ports.assign(ports, 0);
    o.web = web_;
    ASSERT_TRUE(server_.Start(o));
    std::string config = "[Keys]\nWebSignPrefix=" + web_.sign_prefix + "\nWebSignKey=" + web_.sign_key +
                         "\n[UMXAPI]\nCount=" + std::to_string(ports) + "\n";
    for (size_t i = 0; i < ports; ++i) {
      config += "UMXAPI" + std::to_string(i) + "=http://127.0.0.1:" + std::to_string(server_.Port(i)) + "/umxapi\n";
    }
    program_.emplace(config);
    record_.reset(CGlobal_Create(home_.ConfigDir().c_str(), nullptr, nullptr));
    ASSERT_NE(record_, nullptr);
    // A fixed clock makes every timestamp equal kStamp, so each signed body can be predicted
    // exactly.
    CGlobal_SetWebClock(record_.get(), &FixedClock);
    ws_.SetGlobal(record_.get());
  }
  // The recorded body of the method, or empty.
  std::string BodyOf(const std::string& method) {
    // The first recorded request for the method counts.
    for (const auto& rec : server_.Requests()) {
      if (rec.api_method == method) return rec.body;
    }
    return {};
  }

  ZVWebApiFixture web_;
  ZVWebApiServer server_;
  TempHome home_;
  std::optional<ProgramDir> program_;
  // delegate_ is declared before ws_ and record_, so it is destroyed after them.
  Collector delegate_;
  zVUMXWebServices ws_;
  Record record_;
};

TEST_F(WebServicesTest, EveryCommandMethod) {
  using W = zVUMXWebServices;
  struct Row {
    const char* method;
    std::function<void(W&, zVUMXWebServicesDelegate*)> call;
    Pairs pairs;  // "method" and "timestamp" added in their places
  };
  // P adds the method and timestamp pairs and then sorts by name, which is the order the signed
  // body uses. For example, roomId, userId and attendees become attendees, method, roomId,
  // timestamp, userId.
  auto P = [](const char* method, Pairs own) {
    own.emplace_back("method", method);
    own.emplace_back("timestamp", kStamp);
    std::sort(own.begin(), own.end());
    return own;
  };
  const std::vector<Row> rows = {
      {"umx.room.invite", [](W& w, auto* d) { w.UMXWebServicesAPI_RoomInvite(101, 1001, "bob", d); },
       P("umx.room.invite", {{"attendees", "bob"}, {"roomId", "101"}, {"userId", "1001"}})},
      {"umx.user.register", [](W& w, auto* d) { w.UMXWebServicesAPI_UserRegister("e@x.org", "", "pw", d); },
       P("umx.user.register", {{"email", "e@x.org"}, {"password", "pw"}})},
      {"umx.user.fastregister", [](W& w, auto* d) { w.UMXWebServicesAPI_UserFastRegister("139", d); },
       P("umx.user.fastregister", {{"mphone", "139"}})},
      {"umx.user.isReg", [](W& w, auto* d) { w.UMXWebServicesAPI_UserIsRegister("zed", d); },
       P("umx.user.isReg", {{"username", "zed"}})},
      {"umx.user.send.regpass", [](W& w, auto* d) { w.UMXWebServicesAPI_UserSendRegPass("139", "pw", d); },
       P("umx.user.send.regpass", {{"mphone", "139"}, {"password", "pw"}})},
      {"umx.user.login", [](W& w, auto* d) { w.UMXWebServicesAPI_UserLogin("alice", "alice123", d); },
       P("umx.user.login", {{"password", "alice123"}, {"username", "alice"}})},
      {"umx.user.regLogin", [](W& w, auto* d) { w.UMXWebServicesAPI_UserRegLogin("", "pw", d); },
       P("umx.user.regLogin", {{"password", "pw"}})},
      {"umx.room.join.verify", [](W& w, auto* d) { w.UMXWebServicesAPI_RoomJoinVerify(101, "", d); },
       P("umx.room.join.verify", {{"roomId", "101"}})},
      {"umx.room.get", [](W& w, auto* d) { w.UMXWebServicesAPI_RoomGet(1001, 3, d); },
       P("umx.room.get", {{"type", "3"}, {"userId", "1001"}})},
      {"umx.room.create",
       [](W& w, auto* d) {
         w.UMXWebServicesAPI_RoomCreate(1001, "Talk", "2026-02-01 10:00", "2026-02-01 11:00", 1, 2, 3, "S", "bob", d);
       },
       P("umx.room.create", {{"endTime", "2026-02-01 11:00"},
                             {"roomInvites", "bob"},
                             {"roomName", "Talk"},
                             {"roomStd", "2"},
                             {"roomSubject", "S"},
                             {"roomType", "1"},
                             {"roomUCount", "3"},
                             {"startTime", "2026-02-01 10:00"},
                             {"userId", "1001"}})},
      {"umx.room.create.fee", [](W& w, auto* d) { w.UMXWebServicesAPI_RoomCreateFee(1001, 1, 2, 3, d); },
       P("umx.room.create.fee", {{"roomStd", "2"}, {"roomType", "1"}, {"roomUCount", "3"}, {"userId", "1001"}})},
      {"umx.room.edit", [](W& w, auto* d) { w.UMXWebServicesAPI_RoomEdit(1001, "N", "", "", 101, 9, "", "", d); },
       P("umx.room.edit", {{"courseId", "9"}, {"roomId", "101"}, {"roomName", "N"}, {"userId", "1001"}})},
      {"umx.room.remove", [](W& w, auto* d) { w.UMXWebServicesAPI_RoomRemove(1001, 9, "why", d); },
       P("umx.room.remove", {{"courseId", "9"}, {"removeReason", "why"}, {"userId", "1001"}})},
      {"umx.user.edit", [](W& w, auto* d) { w.UMXWebServicesAPI_UserEdit(1001, "Al", "", "", "", d); },
       P("umx.user.edit", {{"nickname", "Al"}, {"userId", "1001"}})},
      {"umx.room.edit.info", [](W& w, auto* d) { w.UMXWebServicesAPI_RoomEditInfo(1001, "rp", "hi", "Mine", d); },
       P("umx.room.edit.info", {{"defRoomName", "Mine"}, {"message", "hi"}, {"roompass", "rp"}, {"userId", "1001"}})},
      {"umx.user.account.balance", [](W& w, auto* d) { w.UMXWebServicesAPI_UserAccountBalance(1001, d); },
       P("umx.user.account.balance", {{"userId", "1001"}})},
      {"umx.room.invite.count", [](W& w, auto* d) { w.UMXWebServicesAPI_RoomInviteCount("alice", d); },
       P("umx.room.invite.count", {{"username", "alice"}})},
      {"umx.contacts.sync", [](W& w, auto* d) { w.UMXWebServicesAPI_ContactsSync(1001, "c", d); },
       P("umx.contacts.sync", {{"contacts", "c"}, {"userId", "1001"}})},
      {"umx.online.userinfo", [](W& w, auto* d) { w.UMXWebServicesAPI_OnlineUserInfo("alice", "", "", d); },
       P("umx.online.userinfo", {{"username", "alice"}})},
      {"umx.contacts.get", [](W& w, auto* d) { w.UMXWebServicesAPI_ContactsGet(1001, d); },
       P("umx.contacts.get", {{"userId", "1001"}})},
      {"umx.user.get", [](W& w, auto* d) { w.UMXWebServicesAPI_UserGet(0xFFFFFFFFu, d); },
       P("umx.user.get", {{"userId", "4294967295"}})},
      {"umx.mphone.invited.room", [](W& w, auto* d) { w.UMXWebServicesAPI_MPhoneInvitedRoom("138", d); },
       P("umx.mphone.invited.room", {{"mphone", "138"}})},
      {"umx.join.room.get", [](W& w, auto* d) { w.UMXWebServicesAPI_JoinRoomGet(1002, "138", d); },
       P("umx.join.room.get", {{"mobiles", "138"}, {"userId", "1002"}})},
      {"umx.host.room.get", [](W& w, auto* d) { w.UMXWebServicesAPI_HostRoomGet(1003, d); },
       P("umx.host.room.get", {{"userId", "1003"}})},
      {"umx.user.verifycode.get", [](W& w, auto* d) { w.UMXWebServicesAPI_UserVerifyCodeGet("138", d); },
       P("umx.user.verifycode.get", {{"mphone", "138"}})},
      {"umx.user.register.rt", [](W& w, auto* d) { w.UMXWebServicesAPI_UserRegisterRt("", "137", "pw", d); },
       P("umx.user.register.rt", {{"mphone", "137"}, {"password", "pw"}})},
      {"umx.contacts.edit", [](W& w, auto* d) { w.UMXWebServicesAPI_ContactsEdit("Cy", "136", 1001, 0, "1", d); },
       P("umx.contacts.edit", {{"groups", "1"}, {"id", "0"}, {"mphone", "136"}, {"name", "Cy"}, {"userId", "1001"}})},
      {"umx.contacts.remove", [](W& w, auto* d) { w.UMXWebServicesAPI_ContactsRemove("3,4", d); },
       P("umx.contacts.remove", {{"ids", "3,4"}})},
      {"umx.room.join.verify.rt", [](W& w, auto* d) { w.UMXWebServicesAPI_RoomJoinVerifyRt("101", "", d); },
       P("umx.room.join.verify.rt", {{"roomKey", "101"}})},
      {"umx.user.send.dynamicpass", [](W& w, auto* d) { w.UMXWebServicesAPI_UserSendDynamicpass("alice", d); },
       P("umx.user.send.dynamicpass", {{"username", "alice"}})},
      {"umx.user.edit.password", [](W& w, auto* d) { w.UMXWebServicesAPI_UserEditPassword("zed", "np", d); },
       P("umx.user.edit.password", {{"pass", "np"}, {"username", "zed"}})},
      {"umx.user.fee.recharge", [](W& w, auto* d) { w.UMXWebServicesAPI_UserFeeRecharge("s1", "p1", 1001, d); },
       P("umx.user.fee.recharge", {{"pass", "p1"}, {"sid", "s1"}, {"userId", "1001"}})},
      {"umx.user.fee.recharge.get",
       [](W& w, auto* d) { w.UMXWebServicesAPI_UserFeeRechargeGet(1001, "2026-01-01", "2026-02-01", d); },
       P("umx.user.fee.recharge.get", {{"endDate", "2026-02-01"}, {"startDate", "2026-01-01"}, {"userId", "1001"}})},
      {"umx.contacts.group.get", [](W& w, auto* d) { w.UMXWebServicesAPI_ContactsGroupGet(1001, d); },
       P("umx.contacts.group.get", {{"userId", "1001"}})},
      {"umx.contacts.group.edit", [](W& w, auto* d) { w.UMXWebServicesAPI_ContactsGroupEdit(0, 1001, "G", d); },
       P("umx.contacts.group.edit", {{"gid", "0"}, {"name", "G"}, {"userId", "1001"}})},
      {"umx.contacts.group.remove", [](W& w, auto* d) { w.UMXWebServicesAPI_ContactsGroupRemove(2, 1, d); },
       P("umx.contacts.group.remove", {{"gid", "2"}, {"isRemoveContact", "1"}})},
      {"umx.contacts.groups", [](W& w, auto* d) { w.UMXWebServicesAPI_ContactsGroups(3, d); },
       P("umx.contacts.groups", {{"contactId", "3"}})},
      {"umx.get.upgrade.url", [](W& w, auto* d) { w.UMXWebServicesAPI_GetUpdateURL("oem", d); },
       P("umx.get.upgrade.url", {{"oemKey", "oem"}})},
      {"umx.org.user.cancmt", [](W& w, auto* d) { w.UMXWebServicesAPI_OrgUserCanCallMeeting(1001, d); },
       P("umx.org.user.cancmt", {{"userId", "1001"}})},
      {"umx.org.user.get.dept", [](W& w, auto* d) { w.UMXWebServicesAPI_OrgUserGetDept(1001, d); },
       P("umx.org.user.get.dept", {{"userId", "1001"}})},
      {"umx.org.dept.get.user", [](W& w, auto* d) { w.UMXWebServicesAPI_OrgDeptGetUser(0, 5, d); },
       P("umx.org.dept.get.user", {{"orgId", "5"}})},
      {"umx.room.get.limits", [](W& w, auto* d) { w.UMXWebServicesAPI_RoomGetLimits(1001, 2, d); },
       P("umx.room.get.limits", {{"meetingHour", "2"}, {"userId", "1001"}})},
  };
  Start();
  // Every request is sent before any answer is awaited.
  for (const Row& r : rows) r.call(ws_, &delegate_);
  // Refused without a callback: 15 always, 1 without e-mail and mobile.
  ws_.UMXWebServicesAPI_RoomExistsCourse(1001, &delegate_);
  ws_.UMXWebServicesAPI_UserRegister("", "", "pw", &delegate_);
  // Only the rows are waited for, because the two refused calls produce no callback.
  ASSERT_TRUE(delegate_.WaitFor(rows.size()));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.method);
    EXPECT_EQ(BodyOf(r.method), SignedBody(r.pairs, web_));
  }
  for (const auto& rec : server_.Requests()) {
    // None of the recorded requests may have been answered with any of these three codes.
    EXPECT_NE(rec.code, "401");
    EXPECT_NE(rec.code, "402");
    EXPECT_NE(rec.code, "403");
  }
  // Exactly one request per row reaches the server; the refused calls send nothing.
  EXPECT_EQ(server_.Requests().size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(delegate_.At(i).code, 0u);
}

TEST_F(WebServicesTest, LoginWithoutTheSdkObjectReadsTheLoginRecord) {
  Start();
  ws_.UMXWebServicesAPI_UserLogin("alice", "alice123", &delegate_);
  ASSERT_TRUE(delegate_.WaitFor(1));
  const Answer a = delegate_.At(0);
  EXPECT_EQ(a.code, 0u);
  // 5 is the command number the login's answer carries.
  EXPECT_EQ(a.cmd, 5);
  ASSERT_TRUE(a.data.has_value());
  const ZVUMXAnswer answer(a.data->c_str());
  EXPECT_TRUE(answer.Is("200"));
  const auto login = answer.LoginInfo();
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->userId, 1001);
  EXPECT_EQ(login->mphone, "13800000001");
}

// The program, not the library: a login by command 5 against a running
// zvwebapi-server, its address set through the object.
TEST_F(WebServicesTest, LoginAgainstTheServerProgram) {
  // Start still builds the record, but the library server should receive nothing in this test.
  Start();
  ZvChildProcess program(std::string(ZV_BUILD_DIR) + "/server/webapi/zvwebapi-server",
                         {"--web-fixture", std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/webapi.ini"});
  std::string line;
  ASSERT_TRUE(program.WaitFor("zvwebapi-server: web API", &line)) << program.Output();
  const std::string address = line.substr(line.find("web API") + 8);
  // The port is the run of digits after the first colon; in the example above that is "5123".
  const std::string port = address.substr(
      address.find(':') + 1, address.find_first_not_of("0123456789", address.find(':') + 1) - address.find(':') - 1);
  // This replaces the address list, so the login goes to the child program instead of the library
  // server.
  ws_.UMXWebServicesAPI_SetApiUrl("api0=http://127.0.0.1:" + port + "/umxapi");
  ws_.UMXWebServicesAPI_UserLogin("alice", "alice123", &delegate_);
  ASSERT_TRUE(delegate_.WaitFor(1));
  const Answer a = delegate_.At(0);
  ASSERT_EQ(a.code, 0u);
  EXPECT_EQ(a.cmd, 5);
  const auto login = ZVUMXAnswer(a.data ? a.data->c_str() : nullptr).LoginInfo();
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->userId, 1001);
  EXPECT_TRUE(server_.Requests().empty());  // the program answered, not the library
  // The program must exit with status 0 after SIGTERM.
  EXPECT_EQ(program.Stop(SIGTERM), 0);
}

TEST_F(WebServicesTest, NoRecordLogsOnceAndNeverCallsBack) {
  ZvLogCapture log;
  // bare is never given a record, so each of its two calls logs the error once and sends nothing.
  zVUMXWebServices bare;
  bare.UMXWebServicesAPI_UserLogin("alice", "alice123", &delegate_);
  bare.UMXWebServicesAPI_SetApiUrl("api0=http://127.0.0.1:1/");
  size_t lines = 0;
  for (const auto& line : log.Lines()) lines += line.find("Error, Not init SDK!!") != std::string::npos;
  EXPECT_EQ(lines, 2u);
  // A later request on a record is the first answer the delegate gets.
  Start();
  ws_.UMXWebServicesAPI_UserGet(1001, &delegate_);
  ASSERT_TRUE(delegate_.WaitFor(1));
  EXPECT_EQ(delegate_.At(0).cmd, 21);
  // A single answer shows that bare's earlier login never called back, even after a record
  // existed.
  EXPECT_EQ(delegate_.Size(), 1u);
}

TEST_F(WebServicesTest, EveryAddressRefused) {
  // Two addresses are set up and both refuse, so every address is tried and none succeeds.
  Start(2);
  server_.SetFault(0, ZVWebApiFault::kRefused);
  server_.SetFault(1, ZVWebApiFault::kRefused);
  ws_.UMXWebServicesAPI_UserLogin("alice", "alice123", &delegate_);
  ASSERT_TRUE(delegate_.WaitFor(1));
  // 4294967295 is 0xFFFFFFFF, the value that (uint32_t)-1 gives; the answer also has command 0 and
  // no data.
  EXPECT_EQ(delegate_.At(0).code, 4294967295u);
  EXPECT_EQ(delegate_.At(0).cmd, 0);
  EXPECT_FALSE(delegate_.At(0).data.has_value());
}

TEST_F(WebServicesTest, RequestFromInsideTheCallbackAndTheRawNumber) {
  Start();
  // The follow-up is sent only on the answer to UserGet (command 21), so exactly one more answer
  // arrives, with command 20.
  delegate_.then = [this](uint32_t, int cmd) {
    if (cmd == 21) ws_.UMXWebServicesAPI_ContactsGet(1001, &delegate_);
  };
  ws_.UMXWebServicesAPI_UserGet(1001, &delegate_);
  ASSERT_TRUE(delegate_.WaitFor(2));
  EXPECT_EQ(delegate_.At(1).cmd, 20);
  EXPECT_EQ(delegate_.At(1).code, 0u);
  // This text is the same request UserGet builds, timestamp included, since the clock is fixed.
  const std::string param = std::string("method=umx.user.get&timestamp=") + kStamp + "&userId=1001&";
  const std::string sign = std::string("methodumx.user.gettimestamp") + kStamp + "userId1001";
  // The parameter and signing texts are sent by hand in quotes, under the raw command number
  // 65533.
  ws_.UMXWebServicesAPI("cmd=65533&param=\"" + param + "\"&sign=\"" + sign + "\"", &delegate_);
  ASSERT_TRUE(delegate_.WaitFor(3));
  EXPECT_EQ(delegate_.At(2).cmd, -131075);
}

TEST_F(WebServicesTest, DelegateDestroyedBeforeItsAnswerIsNeverCalled) {
  Start();
  // The 1000 ms delay keeps the answer from arriving until after the delegate is gone.
  server_.SetDelay(0, 1000);
  ZvLogCapture log;
  {
    auto gone = std::make_unique<Collector>();
    ws_.UMXWebServicesAPI_UserGet(1001, gone.get());
    // The delegate is destroyed only after the server has the request, so the answer is certain to
    // come after it.
    ASSERT_TRUE(server_.WaitForRequests(1, 30000));
  }
  // A delegate made now may sit at the same address; it gets nothing.
  Collector after;
  EXPECT_TRUE(ZvWaitUntil([&] { return log.Contains("for a delegate that is gone, dropped"); }, 30000));
  // The answer is dropped and logged rather than delivered to whatever now sits at that address.
  EXPECT_EQ(after.Size(), 0u);
}

TEST_F(WebServicesTest, ValuesTheRequestTextCarriesOrRefuses) {
  struct Row {
    const char* name;
    const char* username;
    const char* password;
    bool sent;
    const char* body_start;  // the recorded body's start
  } const rows[] = {
      {"an equals sign", "a=b", "pw", true, "method=umx.user.login&password=pw&timestamp="},
      {"an apostrophe keeps the later pairs", "o'neil", "pw", true, "method=umx.user.login&password=pw&timestamp="},
      {"an ampersand stays whole", "a&b", "pw", true, "method=umx.user.login&password=pw&timestamp="},
      {"a double quote", "say \"hi\"", "pw", true, "method=umx.user.login&password=pw&timestamp="},
      {"both quote kinds refused", "o'neil \"x\"", "pw", false, ""},
      {"a lone ampersand refused", "&", "pw", false, ""},
      {"a lone apostrophe refused", "'", "pw", false, ""},
  };
  Start();
  size_t i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The requests are cleared for each row, so Requests()[0] is this row's request.
    server_.ClearRequests();
    ZvLogCapture log;
    ws_.UMXWebServicesAPI_UserLogin(r.username, r.password, &delegate_);
    // i counts every answer so far, because delegate_ keeps them all; refused rows answer too,
    // with the failure code.
    ASSERT_TRUE(delegate_.WaitFor(++i));
    const Answer a = delegate_.At(i - 1);
    if (r.sent) {
      ASSERT_EQ(server_.Requests().size(), 1u);
      const std::string body = server_.Requests()[0].body;
      EXPECT_EQ(body.rfind(r.body_start, 0), 0u) << body;
      // The username must appear exactly as given, between its own name and the sign pair.
      EXPECT_NE(body.find(std::string("&username=") + r.username + "&sign="), std::string::npos) << body;
    } else {
      EXPECT_TRUE(server_.Requests().empty());
      EXPECT_EQ(a.code, 4294967295u);
      EXPECT_EQ(a.cmd, 0);
      EXPECT_FALSE(a.data.has_value());
      EXPECT_TRUE(log.Contains("cannot be carried"));
    }
  }
}

TEST_F(WebServicesTest, ContactEditWritesItsRequestTextToTheLog) {
  Start();
  ZvLogCapture log;
  ws_.UMXWebServicesAPI_ContactsEdit("Cy", "136", 1001, 7, "1", &delegate_);
  // The logged text keeps the argument order with the id set to 7, which is not the sorted order
  // of the body.
  EXPECT_TRUE(log.Contains("ContactEdit cmd=27&name=Cy&mphone=136&userId=1001&id=7&groups=1"));
  ASSERT_TRUE(delegate_.WaitFor(1));
  EXPECT_EQ(delegate_.At(0).cmd, 27);
}

TEST_F(WebServicesTest, HandWrittenCommand29IsTheMethodsRequest) {
  Start();
  ws_.UMXWebServicesAPI_RoomJoinVerifyRt("101", "secret", &delegate_);
  ASSERT_TRUE(delegate_.WaitFor(1));
  ws_.UMXWebServicesAPI("cmd=29&roomKey=101&roompass=secret", &delegate_);
  ASSERT_TRUE(delegate_.WaitFor(2));
  const auto recs = server_.Requests();
  ASSERT_EQ(recs.size(), 2u);
  // The hand-written command 29 text produces the same body as RoomJoinVerifyRt, password
  // included.
  EXPECT_EQ(recs[0].body, recs[1].body);
  EXPECT_EQ(delegate_.At(1).cmd, 29);
}

}  // namespace
