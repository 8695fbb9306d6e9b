// The web login's chain with FakeWebApi: the requests in order with their
// arguments for both modes, the hand-over it ends in, the login error
// table, and every way a step can fail ending in the alert's text.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

#include "FakeWebApi.h"
#include "ZvLogCapture.h"
#include "app/ShareUserInfo.h"
#include "app/model/WebLoginFlow.h"

namespace {

// The login answer every successful chain starts from: its userId and mphone come back in the
// later requests, and its password is the text the first test checks is never logged.
constexpr const char* kLogin =
    R"({"return":"200","loginInfo":{"userId":4200000001,"username":"acme|carol","password":"pw-in-answer","mphone":"13800000000"}})";
constexpr const char* kJoin =
    R"({"return":"200","roomInfo":[{"roomId":7,"roomName":"Lobby"},{"roomId":8,"roomName":"Board"}]})";
constexpr const char* kHost = R"({"return":"200","roomInfo":[{"roomId":9,"roomName":"Mine"}]})";
constexpr const char* kContacts =
    R"({"return":"200","contacts":[{"ID":1,"NAME":"Friends","GRADE":9999,"CONTACT_LIST":[]}]})";
// Acme has id 0 and pid 5, which is in no entry, and is listed after Sales, whose pid is 0. The
// first test expects Acme as the root with pid "-1" and Sales as its only child, so the tree is
// built from the ids, not from the array's order.
constexpr const char* kDepts =
    R"({"return":"200","deptInfoList":[{"id":1,"pid":0,"name":"Sales","grade":1},{"id":0,"pid":5,"name":"Acme"}]})";

// flow_ is declared last so that web_, failed_ and done_, which its constructor is given, already
// exist when it is built.
class Flow : public ::testing::Test {
 protected:
  // The failure callback records each alert text and the completion callback keeps each hand-over,
  // so every test can count how the chain ended.
  Flow()
      : flow_(
            web_, [this](const char* text) { failed_.push_back(text); },
            [this](MainWindowHandover h) { done_.push_back(std::move(h)); }) {}

  // Scripts an answer for all five commands: 5 login, 23 rooms to join, 24 hosted rooms, 20
  // contacts for personal mode and 40 departments for company mode. The first test scripts once
  // and runs two logins, so one script answers repeated requests.
  void ScriptAll() {
    web_.Script(5, {0, kLogin});
    web_.Script(23, {0, kJoin});
    web_.Script(24, {0, kHost});
    web_.Script(20, {0, kContacts});
    web_.Script(40, {0, kDepts});
  }
  // Runs the event loop until the flow stops; qWaitFor gives false if its default timeout of five
  // seconds passes first.
  bool WaitEnd() {
    return QTest::qWaitFor([this] { return !flow_.running(); });
  }
  // Gives the query text of every request recorded so far, in the order sent, including those of
  // earlier runs in the same test.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& r : web_.Requests()) texts.push_back(r.text);
    return texts;
  }

  ZvLogCapture log_;
  FakeWebApi web_;
  std::vector<std::string> failed_;
  std::vector<MainWindowHandover> done_;
  WebLoginFlow flow_;
};

TEST_F(Flow, EachModeSendsItsChainAndHandsOverTheLists) {
  struct Row {
    const char* name;
    int mode;
    const char* loginName;
    std::vector<std::string> requests;
  };
  // Both modes send 5, 23 and 24. Company mode then asks for departments (40) and personal mode
  // for contacts (20). The password comes from start, while userId and mobiles come from kLogin.
  const Row rows[] = {
      {"company",
       0,
       "acme|carol",
       {"cmd=5&username=acme|carol&password=secret", "cmd=23&userId=4200000001&mobiles=13800000000",
        "cmd=24&userId=4200000001", "cmd=40&userId=4200000001"}},
      {"personal",
       1,
       "carol",
       {"cmd=5&username=carol&password=secret", "cmd=23&userId=4200000001&mobiles=13800000000",
        "cmd=24&userId=4200000001", "cmd=20&userId=4200000001"}},
  };
  ScriptAll();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    done_.clear();
    // web_ keeps every request across rows, so this count lets the row compare only the requests
    // of its own run.
    const size_t before = web_.Requests().size();
    // Reset so that the check below shows this run set the number from the login answer.
    ShareUserInfo::sharedManager().userIdNum = 0;
    flow_.start(r.mode, r.loginName, "secret");
    ASSERT_TRUE(WaitEnd());
    std::vector<std::string> texts = Texts();
    texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(texts, r.requests);
    EXPECT_TRUE(failed_.empty());
    ASSERT_EQ(done_.size(), 1u);
    const MainWindowHandover& h = done_[0];
    EXPECT_EQ(ShareUserInfo::sharedManager().userIdNum, 4200000001);
    EXPECT_EQ(h.logInStyle, r.mode);
    EXPECT_EQ(h.userInfoDic.value("mphone").toString().toStdString(), "13800000000");
    ASSERT_EQ(h.joinInfoArray.size(), 2);
    EXPECT_EQ(h.joinInfoArray[1].toMap().value("roomName").toString().toStdString(), "Board");
    ASSERT_EQ(h.hostInfoArray.size(), 1);
    EXPECT_EQ(h.hostInfoArray[0].toMap().value("roomName").toString().toStdString(), "Mine");
    // In company mode the list holds the department tree, and in personal mode the contact groups.
    ASSERT_NE(h.contactInfoArray, nullptr);
    ASSERT_EQ(h.contactInfoArray->size(), 1);
    const QVariantMap top = h.contactInfoArray->at(0).toMap();
    if (r.mode == 0) {
      // The department tree: Acme is the root, Sales under it.
      EXPECT_EQ(top.value("name").toString().toStdString(), "Acme");
      // Acme's pid of 5 names no department in the list, so Acme is expected as the root, marked
      // "-1".
      EXPECT_EQ(top.value("pid").toString().toStdString(), "-1");
      ASSERT_EQ(top.value("deptInfoList").toList().size(), 1);
      EXPECT_EQ(top.value("deptInfoList").toList()[0].toMap().value("grade").toInt(), 1);
    } else {
      EXPECT_EQ(top.value("NAME").toString().toStdString(), "Friends");
    }
  }
  // The answers are logged with the password masked.
  EXPECT_TRUE(log_.Contains("UserLogin Callback"));
  EXPECT_TRUE(log_.Contains("OrgUserGetDept Callback"));
  EXPECT_TRUE(log_.Contains("ContectsGet Callback"));
  // No log line may contain the password carried in the login answer.
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find("pw-in-answer"), std::string::npos) << line;
}

// "return" given as the number 200 or as 200.0 passes like the text "200", and a userId given as
// the text "12" is used as it stands.
TEST_F(Flow, TheNumber200IsAcceptedLikeTheText) {
  web_.Script(5, {0, R"({"return":200,"loginInfo":{"userId":"12"}})"});
  web_.Script(23, {0, R"({"return":200.0,"roomInfo":[]})"});
  web_.Script(24, {0, R"({"return":200,"roomInfo":[]})"});
  web_.Script(20, {0, R"({"return":200,"contacts":[]})"});
  flow_.start(1, "carol", "pw");
  ASSERT_TRUE(WaitEnd());
  ASSERT_EQ(done_.size(), 1u);
  // The second request is cmd 23. The login answer has no mphone, so the mobiles parameter is left
  // out entirely rather than sent empty.
  EXPECT_EQ(web_.Requests()[1].text, "cmd=23&userId=12") << "no mobile number: none sent";
}

TEST_F(Flow, ARefusedLoginShowsTheTextOfItsReturn) {
  struct Row {
    const char* body;
    const char* text;
  };
  // Codes 400 to 407, 500, 501 and 505 each map to their own text, and 405 given as a number
  // matches too. A 201, a missing "return" key or a body that is not JSON all give "Unknow Error".
  const Row rows[] = {
      {R"({"return":"400"})", "Unknow User"},
      {R"({"return":"401"})", "Invalid Request"},
      {R"({"return":"402"})", "No signature request"},
      {R"({"return":"403"})", "Client requests authentication fails"},
      {R"({"return":"404"})", "User name or password can not be empty"},
      {R"({"return":405})", "Incorrect Password"},
      {R"({"return":"406"})", "The user has expired"},
      {R"({"return":"407"})", "Invalid user"},
      {R"({"return":"500"})", "Server-side abnormal"},
      {R"({"return":"501"})", "Server-side authentication abnormal"},
      {R"({"return":"505"})", "The operation was not successful"},
      {R"({"return":"201"})", "Unknow Error"},
      {R"({"result":"200"})", "Unknow Error"},
      {"<html>busy</html>", "Unknow Error"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.body);
    // done_ is not cleared between rows, so it must stay empty through the whole table.
    failed_.clear();
    web_.Script(5, {0, r.body});
    flow_.start(0, "acme|carol", "pw");
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(failed_, (std::vector<std::string>{r.text}));
    EXPECT_TRUE(done_.empty());
  }
}

// An unanswered step gives "Can not link server". A refused or unreadable answer after login gives
// "Unknow Error", even a 404, so the code table applies only to the login answer.
TEST_F(Flow, AFailureAtAnyStepEndsTheChainWithTheAlertsText) {
  struct Row {
    const char* name;
    int mode;
    int step;                         // the command that fails
    std::optional<std::string> body;  // nullopt: no address answered
    const char* text;
  };
  const Row rows[] = {
      {"login unanswered", 0, 5, std::nullopt, "Can not link server"},
      {"rooms to join unanswered", 0, 23, std::nullopt, "Can not link server"},
      {"hosted rooms refused", 0, 24, R"({"return":"500"})", "Unknow Error"},
      {"departments unanswered", 0, 40, std::nullopt, "Can not link server"},
      {"departments not JSON", 0, 40, "not json", "Unknow Error"},
      {"contacts refused", 1, 20, R"({"return":"404"})", "Unknow Error"},
      {"rooms to join not JSON", 1, 23, "", "Unknow Error"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Scripting again restores the answers that the previous row's failure replaced.
    ScriptAll();
    failed_.clear();
    if (r.body) {
      web_.Script(r.step, {0, *r.body});
    } else {
      web_.ScriptFailure(r.step);
    }
    flow_.start(r.mode, "x", "pw");
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(failed_, (std::vector<std::string>{r.text}));
    EXPECT_TRUE(done_.empty());
    // The last request sent must be the failing command, so the chain stops at that step.
    EXPECT_EQ(web_.Requests().back().cmd, r.step) << "nothing is sent after the failed step";
  }
}

// Answers no honest server gives: each ends in the alert's text, or in a
// hand-over whose list is empty or cleaned, never in a list past the
// bounds or a text that would show as garbage.
TEST_F(Flow, HostileAnswersAreRefusedOrGiveAnEmptyList) {
  // Joins n copies with sep between them: repeat("a", 3, ",") gives "a,a,a".
  auto repeat = [](const std::string& item, int n, const char* sep) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i > 0 ? sep : "") + item;
    return out;
  };
  // Builds 100 000 departments, each with pid one below its id, listed from id 100000 down to 1.
  // The only root is id 1, whose parent 0 is absent, so the tree is one chain 100 000 deep, which
  // is expected to be refused.
  std::string chain = R"({"return":"200","deptInfoList":[)";
  for (int i = 100000; i >= 1; --i) {
    chain += (i < 100000 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"pid":)" +
             std::to_string(i - 1) + "}";
  }
  chain += "]}";
  struct Row {
    const char* name;
    int mode;
    int step;
    std::string body;
    const char* text;    // the alert's text; null: handed over
    qsizetype listSize;  // of the step's list when handed over
  };
  // Oversized or too deeply nested answers are expected to be refused. A rooms list that is an
  // object or a text, a departments list that is a number, and departments that only point at each
  // other or at themselves are expected to be handed over with an empty list.
  const std::vector<Row> rows = {
      {"login nested 200 000 deep", 1, 5,
       R"({"return":"200","loginInfo":)" + std::string(200000, '[') + std::string(200000, ']') + "}", "Unknow Error",
       0},
      {"login with a 9 MB nickname", 1, 5,
       R"({"return":"200","loginInfo":{"userId":7,"nickname":")" + std::string(9 << 20, 'N') + R"("}})", "Unknow Error",
       0},
      {"login information not an object", 1, 5, R"({"return":200,"loginInfo":[1,2]})", "Unknow Error", 0},
      {"login truncated", 1, 5, R"({"return":"200","loginInfo":{"userId":7,"ni)", "Unknow Error", 0},
      {"200 000 rooms", 1, 23,
       R"({"return":"200","roomInfo":[)" + repeat(R"({"roomId":1,"roomName":"R"})", 200000, ",") + "]}", "Unknow Error",
       0},
      {"rooms as an object", 1, 23, R"({"return":"200","roomInfo":{"roomId":1,"roomName":"R"}})", nullptr, 0},
      {"rooms as a text", 1, 23, R"({"return":"200","roomInfo":"Lobby"})", nullptr, 0},
      {"contacts with 200 000 members in a group", 1, 20,
       R"({"return":"200","contacts":[{"ID":1,"NAME":"G","CONTACT_LIST":[)" +
           repeat(R"({"ID":2,"NAME":"N","MEMO":""})", 200000, ",") + "]}]}",
       "Unknow Error", 0},
      {"departments in cycles", 0, 40,
       R"({"return":"200","deptInfoList":[{"id":1,"pid":2},{"id":2,"pid":1},{"id":3,"pid":3}]})", nullptr, 0},
      {"departments 100 000 deep", 0, 40, chain, "Unknow Error", 0},
      {"departments as a number", 0, 40, R"({"return":"200","deptInfoList":7})", nullptr, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScriptAll();
    failed_.clear();
    done_.clear();
    web_.Script(r.step, {0, r.body});
    flow_.start(r.mode, "x", "pw");
    // The timeout is raised to a minute because several bodies are megabytes long.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !flow_.running(); }, 60000));
    if (r.text != nullptr) {
      EXPECT_EQ(failed_, (std::vector<std::string>{r.text}));
      EXPECT_TRUE(done_.empty());
      continue;
    }
    EXPECT_TRUE(failed_.empty());
    ASSERT_EQ(done_.size(), 1u);
    const MainWindowHandover& h = done_[0];
    // Only steps 23 and 40 reach this point. For step 40 the list checked is the department tree
    // held in contactInfoArray.
    const qsizetype size = r.step == 23 ? h.joinInfoArray.size() : h.contactInfoArray->size();
    EXPECT_EQ(size, r.listSize);
  }
}

// Control characters in names never reach the windows; the rest of the
// name does.
TEST_F(Flow, ControlCharactersAreDroppedFromNames) {
  ScriptAll();
  // Room 7's name holds BEL, ESC, CR and LF. Room 8's name holds the C1 control U+0085 and DEL.
  web_.Script(23, {0, R"({"return":"200","roomInfo":[{"roomId":7,"roomName":"Lob\u0007\u001b[2Jby\r\n"},)"
                      R"({"roomId":8,"roomName":"\u0085Board\u007f"}]})"});
  flow_.start(1, "carol", "pw");
  ASSERT_TRUE(WaitEnd());
  ASSERT_EQ(done_.size(), 1u);
  ASSERT_EQ(done_[0].joinInfoArray.size(), 2);
  // The control characters are dropped, but the printable "[2J" that followed ESC is kept.
  EXPECT_EQ(done_[0].joinInfoArray[0].toMap().value("roomName").toString().toStdString(), "Lob[2Jby");
  EXPECT_EQ(done_[0].joinInfoArray[1].toMap().value("roomName").toString().toStdString(), "Board");
}

// Nothing is scripted yet, so the first login stays unanswered until it is answered by its ticket.
TEST_F(Flow, ANewStartDropsTheChainUnderWay) {
  // The first login's answer is held back and arrives after the second
  // start: it is not read.
  flow_.start(1, "first", "pw");
  const uint64_t first_ticket = web_.Requests().back().ticket;
  ScriptAll();
  web_.Script(5, {0, R"({"return":"405"})"});
  flow_.start(1, "second", "pw");
  ASSERT_TRUE(WaitEnd());
  // Delivers the stale, successful login answer after the second chain has already ended. The wait
  // and processEvents give any reaction to it a chance to show.
  web_.Answer(first_ticket, 5, 0, std::string(kLogin));
  web_.WaitDelivered();
  QCoreApplication::processEvents();
  // Only the second login's refusal is shown.
  EXPECT_EQ(failed_, (std::vector<std::string>{"Incorrect Password"}));
  // Both requests are the two logins: the stale success led to no cmd 23.
  EXPECT_EQ(web_.Requests().size(), 2u);
}

}  // namespace
