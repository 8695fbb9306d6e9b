// The DB-call address test against the local web API server: three hosts,
// the first refusing, the second answering its GET route; a text with one
// "|" tries nothing; the test runs once per login.  The verification before
// the login against the same server's GET routes: both steps, the answers
// without markers, a silent host, and a log without credentials.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/net/ZVHttpClient.h"
#include "sdk/core/CGlobalDirectory.h"
#include "server/webapi/ZVWebApiFixture.h"
#include "server/webapi/ZVWebApiServer.h"

namespace {

ZVWebApiFixture DemoWeb() {
  auto web = ZVWebApiFixture_Load(std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/webapi.ini");
  return web ? *web : ZVWebApiFixture{};
}

class DBCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVWebApiServerOptions o;
    o.ports.assign(3, 0);
    o.web = DemoWeb();
    ASSERT_TRUE(server_.Start(o));
    server_.SetFault(0, ZVWebApiFault::kRefused);
    server_.SetRoute("/db", 200, "OVANTICENTERDBCALL");
    rec_.g.param->llMasterPeerIP = inet_addr("127.0.0.1");
    rec_.g.directory->connect_timeout_ms = 500;
    rec_.g.directory->receive_timeout_ms = 1000;
  }
  void TearDown() override {
    CGlobal_StopDBCallTest(&rec_.g);
    free(rec_.g.db_call_address);
    rec_.g.db_call_address = nullptr;
  }
  std::string Host(size_t i) { return "CONST_SERVER:" + std::to_string(server_.Port(i)); }
  void SetText(const std::string& text) {
    snprintf(rec_.g.status->szDBCallAddr, sizeof rec_.g.status->szDBCallAddr, "%s", text.c_str());
  }
  // Starts the test and waits for its worker to end.
  void Run() {
    TestDBCall(&rec_.g);
    CGlobal_WaitDBCallTest(&rec_.g);
  }
  std::string Text() { return rec_.g.status->szDBCallAddr; }

  ZVWebApiServer server_;
  BareRecord rec_;
};

TEST_F(DBCallTest, FirstAnsweringHostBecomesTheAddress) {
  SetText("http://|" + Host(0) + "|" + Host(1) + "|" + Host(2) + "|/db;more");
  ZvLogCapture log;
  Run();
  const std::string second = "http://127.0.0.1:" + std::to_string(server_.Port(1)) + "/db";
  EXPECT_EQ(Text(), second);
  EXPECT_TRUE(log.Contains("SetDBCall: " + second));
  EXPECT_EQ(server_.Requests().size(), 1u);  // the third host is not asked
  ASSERT_NE(rec_.g.db_call_address, nullptr);
  EXPECT_EQ(std::string(rec_.g.db_call_address).find("CONST_SERVER"), std::string::npos);
  EXPECT_NE(std::string(rec_.g.db_call_address).find(";more"), std::string::npos);
}

TEST_F(DBCallTest, SingleBarTriesNothing) {
  SetText("http://" + Host(1) + "|/db");
  Run();
  EXPECT_EQ(Text(), "http://127.0.0.1:" + std::to_string(server_.Port(1)) + "|/db");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(DBCallTest, TestedOncePerLogin) {
  SetText("http://|" + Host(1) + "|/db");
  Run();
  EXPECT_EQ(server_.Requests().size(), 1u);
  SetText("http://|" + Host(2) + "|/db");
  Run();  // a second room initialisation of the same login
  EXPECT_EQ(server_.Requests().size(), 1u);
  rec_.g.db_call_tested = 0;  // what a new login does
  Run();
  ASSERT_EQ(server_.Requests().size(), 2u);
  EXPECT_EQ(server_.Requests()[1].port, server_.Port(2));
}

// The user "alice" with the password "p>>w?d", whose Base64 "cD4+dz9k"
// needs percent-encoding in a query.
constexpr const char* kUserQuery = "ABCD=YWxpY2U%3D&CDEF=cD4%2Bdz9k";

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVWebApiServerOptions o;
    o.ports.assign(1, 0);
    o.web = DemoWeb();
    ASSERT_TRUE(server_.Start(o));
    rec_.g.param->llMasterPeerIP = inet_addr("127.0.0.1");
    snprintf(rec_.g.param->UserName, sizeof rec_.g.param->UserName, "%s", "alice");
    snprintf(rec_.g.param->Password, sizeof rec_.g.param->Password, "%s", "p>>w?d");
  }
  std::string Base() { return "http://127.0.0.1:" + std::to_string(server_.Port(0)); }
  // The address names the master by its placeholder.
  int Verify() {
    const std::string address = "http://CONST_SRV_IP:" + std::to_string(server_.Port(0)) + "/verify";
    return VerifyBeforeLogin(&rec_.g, address.c_str());
  }

  ZVWebApiServer server_;
  BareRecord rec_;
};

TEST_F(VerifyTest, AnswersDecideTheResult) {
  const std::string step0 = std::string("/verify?") + kUserQuery;
  const std::string service = "http://ws.example/svc?a=1";
  const std::string step1 = std::string("/page?") + kUserQuery + "&webserviceurl=http%3A%2F%2Fws.example%2Fsvc%3Fa%3D1";
  struct Row {
    const char* name;
    std::string first;   // step 0's body; empty: no route (404)
    std::string second;  // step 1's body; empty: no route (404)
    int result;
    size_t requests;
  };
  const std::string page = Base() + "/page";
  const Row rows[] = {
      {"both steps, the user accepted", "x#####" + page + "|" + service + "#####y", "#####1#####", kCGlobalVerifyOK, 2},
      {"step 1 refuses", "#####" + page + "|" + service + "#####", "#####0#####", kCGlobalVerifyRefused, 2},
      {"step 1's low byte is 0", "#####" + page + "|" + service + "#####", "#####256#####", kCGlobalVerifyRefused, 2},
      {"step 1 without markers", "#####" + page + "|" + service + "#####", "accepted", kCGlobalVerifyRefused, 2},
      {"step 1 not found", "#####" + page + "|" + service + "#####", "", kCGlobalVerifyFailed, 2},
      {"no markers: no second request", "<html>" + page + "|" + service + "</html>", "#####1#####",
       kCGlobalVerifyRefused, 1},
      {"one marker only", "#####" + page + "|" + service, "#####1#####", kCGlobalVerifyRefused, 1},
      {"no bar between the markers", "#####" + page + "#####", "#####1#####", kCGlobalVerifyRefused, 1},
      {"no web service address", "#####" + page + "|#####", "#####1#####", kCGlobalVerifyRefused, 1},
      {"step 0 not found", "", "#####1#####", kCGlobalVerifyFailed, 1},
      {"a page address that adds a request line", "#####" + page + " HTTP/1.0\r\nX: y|" + service + "#####",
       "#####1#####", kCGlobalVerifyRefused, 1},
      {"markers at the start of a long answer", "#####" + page + "|" + service + "#####" + std::string(200000, 'z'),
       "#####1#####", kCGlobalVerifyOK, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    server_.ClearRoutes();
    server_.ClearRequests();
    if (!r.first.empty()) server_.SetRoute(step0, 200, r.first);
    if (!r.second.empty()) server_.SetRoute(step1, 200, r.second);
    ZvLogCapture log;
    EXPECT_EQ(Verify(), r.result);
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), r.requests);
    EXPECT_EQ(requests[0].target, step0);
    if (r.requests > 1) {
      EXPECT_EQ(requests[1].target, step1);
    }
    // The client's lines; the test server logs the requests it gets.
    for (const std::string& line : log.Lines()) {
      if (line.find("WebApiServer:") != std::string::npos) continue;
      for (const char* secret : {"p>>w?d", "cD4+dz9k", "cD4%2Bdz9k"}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
      }
    }
  }
}

// An answer long enough to come in several pieces, a secret member in each
// stretch of it: wherever a piece begins (most often inside a string),
// no secret reaches the log, since the answer is masked whole.
TEST_F(VerifyTest, LongAnswerLogsNoSecretWhereverItIsCut) {
  const std::string step0 = std::string("/verify?") + kUserQuery;
  const std::string step1 = std::string("/page?") + kUserQuery + "&webserviceurl=http%3A%2F%2Fws.example%2Fsvc%3Fa%3D1";
  std::string answer = "#####" + Base() + "/page|http://ws.example/svc?a=1#####[";
  // Most of each record lies inside a string: a piece that begins at a
  // random place begins inside one.
  const std::string record = R"({"roomName":")" + std::string(120, 'n') + R"(","roomPass":"S3cretValue"},)";
  while (answer.size() < 4 * kZVHttpBodyBlock) answer += record;
  answer += "{}]";
  server_.SetRoute(step0, 200, answer);
  server_.SetRoute(step1, 200, "#####1#####");
  ZvLogCapture log;
  EXPECT_EQ(Verify(), kCGlobalVerifyOK);
  size_t whole = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find("WebApiServer:") != std::string::npos) continue;
    EXPECT_EQ(line.find("S3cretValue"), std::string::npos) << line;
    if (line.find("OnADVerifyBeforeLoginRes0 :url=(") != std::string::npos &&
        line.find("not logged whole) #####") != std::string::npos) {
      EXPECT_NE(line.find(R"("roomPass":"[set]")"), std::string::npos) << line;
      ++whole;
    }
  }
  // Once, whole (as much as is kept of it), masked and cut.
  EXPECT_EQ(whole, 1u);
}

TEST_F(VerifyTest, SilentHostGivesNoAnswer) {
  server_.SetRoute(std::string("/verify?") + kUserQuery, 200, "#####x|y#####");
  server_.SetDelay(0, 30000);
  rec_.g.directory->verify_wait_ms = 300;
  ZvLogCapture log;
  EXPECT_EQ(Verify(), kCGlobalVerifyNoAnswer);
  EXPECT_TRUE(log.Contains("VerifyBeforeLogin step 0, wait for event timeout!"));
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(VerifyTest, RefusedConnectionFails) {
  server_.SetFault(0, ZVWebApiFault::kRefused);
  EXPECT_EQ(Verify(), kCGlobalVerifyFailed);
}

}  // namespace
