// Web answers reach a window on the GUI thread, read with the answer
// reader; an answer for a window that is gone is dropped, whether it was
// still on the web API's thread or already queued.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QtTest/QTest>

#include <any>
#include <fstream>
#include <iterator>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "FakeWebApi.h"
#include "ZvTempDir.h"
#include "app/AppLogFile.h"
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

// Answers longer than what a log line shows, with secrets at their start,
// in their middle and at their end, in a JSON answer (short and long), a
// JSON answer cut short (it no longer parses) and a login string: the log file holds none
// of the secrets, since each answer is masked whole before it is cut.
TEST(WebAnswerRouter, LongAnswersAreMaskedWholeBeforeTheLogCutsThem) {
  const auto rooms = [](const std::string& prefix, int count = 120) {
    std::string text = R"({"return":"200","roomInfo":[)";
    for (int i = 0; i < count; ++i) {
      const std::string pass = i == 0           ? prefix + "Start"
                               : i == count / 2 ? prefix + "Middle"
                               : i == count - 1 ? prefix + "End"
                                                : "";
      if (i > 0) text += ",";
      text += R"({"roomId":)" + std::to_string(1000 + i) + R"(,"roomName":"room )" + std::to_string(i) +
              R"(","roomPass":")" + pass + R"("})";
    }
    return text + "]}";
  };
  struct Row {
    const char* name;
    std::string prefix;  // of the row's three secrets
    std::string answer;
  };
  std::vector<Row> rows = {
      {"JSON answer", "rpwWhole", rooms("rpwWhole")},
      {"JSON answer of 2,000 rooms", "rpwLong", rooms("rpwLong", 2000)},
      {"JSON answer cut short", "rpwCut", rooms("rpwCut")},
      {"login string", "rpwPairs", ""},
  };
  rows[2].answer.resize(rows[2].answer.size() - 4);  // ends inside the last secret's room
  rows[2].answer += R"(","x)";
  rows[3].answer = "roompass=rpwPairsStart&" + std::string(3000, 'n') + "&Classpwd=rpwPairsMiddle&" +
                   std::string(3000, 'n') + "&userpass=rpwPairsEnd";
  for (const Row& r : rows) ASSERT_GT(r.answer.size(), 2500u) << r.name;

  ZvTempDir dir;
  AppLogFile::Options options;
  options.folder = dir.Sub("");
  ASSERT_TRUE(AppLogFile::Install(options));
  FakeWebApi web;
  size_t delivered = 0;
  WebAnswerRouter router([&](uint32_t, int, const ZVUMXAnswer&) { ++delivered; });
  for (const Row& r : rows) web.Answer(router.Ticket(), 13, 0, r.answer);
  QTRY_COMPARE_WITH_TIMEOUT(delivered, rows.size(), 30000);
  AppLogFile::Uninstall();

  std::ifstream in(options.folder + kAppLogFileName, std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("not logged whole"), std::string::npos) << "each answer is longer than a line shows";
  EXPECT_NE(log.find("[set]"), std::string::npos);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const char* where : {"Start", "Middle", "End"}) {
      EXPECT_EQ(log.find(r.prefix + where), std::string::npos) << where << "\n" << log;
    }
  }
}
