// The DB-call address test against the local web API server: three hosts,
// the first refusing, the second answering its GET route; a text with one
// "|" tries nothing; the test runs once per login.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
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

}  // namespace
