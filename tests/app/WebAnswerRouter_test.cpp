// Web answers reach a window on the GUI thread, read with the answer
// reader; an answer for a window that is gone is dropped, whether it was
// still on the web API's thread or already queued.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QtTest/QTest>

#include <any>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "FakeWebApi.h"
#include "app/WebAnswerRouter.h"

TEST(WebAnswerRouter, AnswersReachTheGuiThreadParsed) {
  FakeWebApi web;
  web.Script(5, {0, std::string(R"({"return":"200","loginInfo":{"userId":42,"password":"x"}})")});
  web.ScriptFailure(16);
  struct Got {
    uint32_t code;
    int cmd;
    std::string ret;
    int64_t user;
    bool gui;
  };
  std::vector<Got> got;
  QThread* gui = QThread::currentThread();
  WebAnswerRouter router([&](uint32_t code, int cmd, const ZVUMXAnswer& answer) {
    const auto login = answer.LoginInfo();
    got.push_back({code, cmd, answer.Return(), login ? login->userId : -1, QThread::currentThread() == gui});
  });
  web.UMXWebServicesAPI_UserLogin("bob", "pw", &router);
  web.UMXWebServicesAPI("cmd=16&userId=42", &router);
  QTRY_COMPARE_WITH_TIMEOUT(got.size(), size_t{2}, 15000);
  EXPECT_EQ(got[0].code, 0u);
  EXPECT_EQ(got[0].cmd, 5);
  EXPECT_EQ(got[0].ret, "200");
  EXPECT_EQ(got[0].user, 42);
  EXPECT_TRUE(got[0].gui);
  EXPECT_EQ(got[1].code, FakeWebApi::kFailure);
  EXPECT_EQ(got[1].cmd, 0);
  EXPECT_EQ(got[1].ret, "") << "no answer text, no return code";
  EXPECT_TRUE(got[1].gui);
  ASSERT_EQ(web.Requests().size(), 2u);
  EXPECT_EQ(web.Requests()[0].text, "cmd=5&username=bob&password=pw");
}

TEST(WebAnswerRouter, AnAnswerForAClosedWindowIsDropped) {
  FakeWebApi web;
  int calls = 0;
  // Queued to the GUI thread, then the window goes before the loop runs.
  auto router = std::make_unique<WebAnswerRouter>([&](uint32_t, int, const ZVUMXAnswer&) { ++calls; });
  const uint64_t ticket = router->Ticket();
  web.Answer(ticket, 5, 0, std::string(R"({"return":"200"})"));
  web.WaitDelivered();
  router.reset();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  // Still on the web API's side when the window has gone.
  web.Answer(ticket, 5, 0, std::string(R"({"return":"200"})"));
  web.WaitDelivered();
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, 0);
}

// A window's reader reads each answer on a worker, never on the GUI
// thread; the handler gets its result on the GUI thread, in the order the
// answers came even when a later one was read first.
TEST(WebAnswerRouter, AReaderReadsOffTheGuiThreadAndAnswersKeepTheirOrder) {
  FakeWebApi web;
  QThread* gui = QThread::currentThread();
  std::promise<void> second_read;
  std::shared_future<void> second_done = second_read.get_future().share();
  struct Got {
    int cmd;
    std::string read;
    bool gui;
  };
  std::vector<Got> got;
  WebAnswerRouter router(
      [gui, second_done, &second_read](uint32_t, int cmd, const char* text) -> std::any {
        // The first answer's reading waits until the second is read.
        if (cmd == 5) (void)second_done.wait_for(std::chrono::seconds(30));
        const bool off_gui = QThread::currentThread() != gui;
        if (cmd == 16) second_read.set_value();
        return std::string(off_gui ? "worker " : "GUI ") + (text != nullptr ? text : "");
      },
      [&](uint32_t, int cmd, const ZVUMXAnswer& answer, std::any& read) {
        got.push_back({cmd, std::any_cast<std::string>(read), QThread::currentThread() == gui});
        EXPECT_FALSE(answer.IsObject()) << "what the reader read is not parsed again";
      });
  web.Answer(router.Ticket(), 5, 0, std::string(R"({"return":"200"})"));
  web.Answer(router.Ticket(), 16, 0, std::string(R"({"return":200})"));
  QTRY_COMPARE_WITH_TIMEOUT(got.size(), size_t{2}, 30000);
  EXPECT_EQ(got[0].cmd, 5);
  EXPECT_EQ(got[0].read, R"(worker {"return":"200"})");
  EXPECT_EQ(got[1].cmd, 16);
  EXPECT_EQ(got[1].read, R"(worker {"return":200})");
  EXPECT_TRUE(got[0].gui);
  EXPECT_TRUE(got[1].gui);
}
