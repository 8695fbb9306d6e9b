// Meeting creation end to end with the real SDK object against the local
// web API server: a personal user opens the create-or-add window, fills
// the form, chooses two contacts, is told the fee, confirms, and the
// meeting is created; the summary and the form close and the main window's
// stand-in, on "reloadMoney" and "reload", asks again for the balance
// (lower by the fee) and for the lists (the new meeting among the hosted
// ones).  A second meeting's name and subject are Chinese: the create
// request carries them whole, and the hosted list gives them back.  A
// company user's chooser loads a department's members from the
// server.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "CreateTestSupport.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/SdkSeams.h"
#include "app/Settings.h"
#include "app/ShareUserInfo.h"
#include "app/WebAnswerRouter.h"
#include "app/AppWindows.h"
#include "app/WindowFactory.h"
#include "app/model/ContectOutlineView.h"
#include "app/windows/create/ChoosePeopleOutlineModel.h"
#include "app/windows/create/CreateInfoShowViewController.h"
#include "app/windows/create/CreatSubChoosePeopleViewController.h"
#include "app/windows/create/CreateSubViewController.h"
#include "app/windows/create/addContactAndCreateMettingViewController.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "sdk/platform/qt/QtMainQueue.h"
#include "server/webapi/ZVWebApiForm.h"
#include "server/webapi/ZVWebApiServer.h"

namespace {

// This is longer than the fake-based tests, since each request here goes over HTTP to the local
// server.
constexpr int kWaitMs = 60000;
constexpr uint32_t kAlice = 1001;  // balance 500; a seat costs 10

class CreateMeetingOnServer : public ::testing::Test {
 protected:
  // The steps run in order. The fixture is loaded and the server started, so its port is known
  // before the program config names it. The platform seams are set before InitSDK, and the
  // settings and context come last.
  void SetUp() override {
    auto web = ZVWebApiFixture_Load(std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/webapi.ini");
    ASSERT_TRUE(web.has_value());
    ZVWebApiServerOptions options;
    options.web = *web;
    ASSERT_TRUE(server_.Start(options));
    // The config text carries the fixture's sign prefix and key and a single UMXAPI entry at the
    // server's first port.
    program_.emplace("[Keys]\nWebSignPrefix=" + web->sign_prefix + "\nWebSignKey=" + web->sign_key +
                     "\n[UMXAPI]\nCount=1\nUMXAPI0=http://127.0.0.1:" + std::to_string(server_.Port(0)) + "/umxapi\n");
    sdk_.SetPlatform(&queue_, &center_, &store_);
    ASSERT_TRUE(sdk_.InitSDK(2, nullptr));
    settings_ = Settings::Open();
    ASSERT_TRUE(settings_.has_value());
    context_.webApi = &web_;
    context_.settings = &*settings_;
    context_.events = &events_;
    context_.windows = &windows_;
    // The context is installed globally, so windows made by the factory find the web API,
    // settings, events and window factory; TearDown installs null again.
    AppContext::install(&context_);
    ShareUserInfo::sharedManager().userIdNum = kAlice;
  }
  void TearDown() override {
    // On failure, the last 40 captured log lines are attached; with fewer lines, it starts from
    // the first.
    if (HasFailure()) {
      const auto lines = log_.Lines();
      std::string tail;
      for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
      ADD_FAILURE() << "last log lines:\n" << tail;
    }
    // Teardown roughly reverses SetUp. Windows and the router go before the SDK and the context,
    // and the server stops last.
    CloseAllWindows();
    main_.reset();
    sdk_.UnInitSDK();
    AppContext::install(nullptr);
    server_.Stop();
  }

  // Each server request is rendered as "method:code" in the order the server recorded them, which
  // is used to check that the fee request came before the create request.
  std::vector<std::string> Methods() {
    std::vector<std::string> methods;
    for (const auto& r : server_.Requests()) methods.push_back(r.api_method + ":" + r.code);
    return methods;
  }

  ZvLogCapture log_;
  TempHome home_;
  ZVWebApiServer server_;
  std::optional<ProgramDir> program_;
  QtMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  dARazaravARA sdk_;
  // Members are built in declaration order, so sdk_ exists before web_ takes it and is destroyed
  // after it.
  WebApiSeam web_{sdk_};
  std::optional<Settings> settings_;
  AppEvents events_;
  // windows_ holds the application's real window factory, so createMeeting builds the real
  // create-or-add window.
  WindowFactory windows_ = AppWindows();
  AppContext context_;
  // The main window's stand-in: what it asks when told to reload.
  std::optional<WebAnswerRouter> main_;
};

// Text as an input method commits it into the field (any Unicode text).
void CommitText(QLineEdit* field, const QString& text) {
  // The ASSERT only returns from this helper; a null field makes the test fail without
  // dereferencing it.
  ASSERT_NE(field, nullptr);
  field->setFocus();
  // The field is cleared first, so the commit replaces its text instead of adding to it.
  field->clear();
  // A committed input-method string is inserted whole, with no key events, so text that
  // QTest::keyClicks cannot type still arrives.
  QInputMethodEvent commit;
  commit.setCommitString(text);
  QCoreApplication::sendEvent(field, &commit);
}

}  // namespace

TEST_F(CreateMeetingOnServer, APersonalUserCreatesAMeetingWithInvitees) {
  std::vector<std::string> told;
  std::optional<std::string> balance;
  std::vector<ZVUMXRoomInfo> hosted;
  // The router ignores answers whose code is not 0. cmd 16 stores the balance from Return() and
  // cmd 8 stores the hosted rooms; other answers, such as contacts, are dropped.
  main_.emplace([&](uint32_t code, int cmd, const ZVUMXAnswer& answer) {
    if (code != 0) return;
    if (cmd == 16) balance = answer.Return();
    if (cmd == 8) hosted = answer.Rooms();
  });
  // These handlers do what the main window does when told to reload: reloadMoney asks for the
  // balance, and reload asks for the contacts and the rooms.
  QObject::connect(&events_, &AppEvents::reloadMoney, [&] {
    told.push_back("reloadMoney");
    web_.UMXWebServicesAPI_UserAccountBalance(kAlice, &*main_);
  });
  QObject::connect(&events_, &AppEvents::reload, [&] {
    told.push_back("reload");
    web_.UMXWebServicesAPI_ContactsGet(kAlice, &*main_);
    web_.UMXWebServicesAPI_RoomGet(kAlice, 1, &*main_);
  });

  // The personal user's contact groups, as the login window keeps them.
  CreateMeetingHandOver handOver;
  // There are two groups: Friends with Erin and Frank, and Colleagues with Grace. tick(0, 0) and
  // tick(1, 0) below pick Erin and Grace.
  handOver.contactInfoArray = std::make_shared<QVariantList>(QVariantList{
      QVariantMap{{"ID", 1},
                  {"NAME", "Friends"},
                  {"GRADE", 9999},
                  {"CONTACT_LIST", QVariantList{QVariantMap{{"ID", 2001}, {"NAME", "Erin"}, {"MEMO", ""}},
                                                QVariantMap{{"ID", 2002}, {"NAME", "Frank"}, {"MEMO", ""}}}}},
      QVariantMap{{"ID", 2},
                  {"NAME", "Colleagues"},
                  {"GRADE", 9998},
                  {"CONTACT_LIST", QVariantList{QVariantMap{{"ID", 2003}, {"NAME", "Grace"}, {"MEMO", ""}}}}}});
  handOver.logInStyle = 1;

  // Name and subject typed as an input method commits them; the second
  // meeting's are Chinese (one character outside the basic plane) and
  // reach the web request, and come back in the hosted list, whole.
  struct Row {
    const char* name;
    const char* subject;
    const char* balance;
  };
  // The server keeps the fee taken by the first meeting. The balance goes from 500 to 400, then
  // from 400 to 300, since 10 people at 10 a seat cost 100 each time.
  const Row rows[] = {{"Review", "Plans", "400"}, {"周例会", "季度计划与预算 😀", "300"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    told.clear();
    balance.reset();
    hosted.clear();
    // The server's log is cleared for each row, so Methods()[0] is this row's fee request.
    server_.ClearRequests();
    // The create-or-add window, opened for each meeting: it gives its place
    // to the form.
    QPointer<addContactAndCreateMettingViewController> start =
        qobject_cast<addContactAndCreateMettingViewController*>(windows_.createMeeting(handOver));
    ASSERT_TRUE(start);
    start->show();
    QTest::mouseClick(Control<QPushButton>(*start, "createMeeting"), Qt::LeftButton);
    QPointer<CreateSubViewController> form = start->form();
    ASSERT_TRUE(form);
    // Deferred deletions are flushed so the create-or-add window can be seen to be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(start.isNull()) << "the create-or-add window closed after the choice";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));

    CommitText(Control<QLineEdit>(*form, "meetingName"), QString::fromUtf8(r.name));
    CommitText(Control<QLineEdit>(*form, "meetingSubname"), QString::fromUtf8(r.subject));
    // The field's text is compared as UTF-8 bytes, which also checks that the character outside
    // the basic plane survived.
    EXPECT_EQ(Control<QLineEdit>(*form, "meetingSubname")->text().toStdString(), r.subject);
    // The people box is an editable combo box; its line edit takes the typed text.
    QLineEdit* people = Control<QComboBox>(*form, "numberOfPeopleComboBox")->lineEdit();
    EXPECT_EQ(people->text(), "10") << "the first number of the list";
    people->clear();
    QTest::keyClicks(people, "10");
    QTest::keyClick(people, Qt::Key_Return);

    QTest::mouseClick(Control<QPushButton>(*form, "addButton"), Qt::LeftButton);
    QPointer<CreatSubChoosePeopleViewController> chooser = form->chooser();
    ASSERT_TRUE(chooser);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
    chooser->outlineView()->expandAll();
    ChoosePeopleOutlineModel* model = chooser->outlineModel();
    // tick checks the kCheck cell of the given row in the given group through the model, as
    // clicking the box would.
    auto tick = [&](int group, int row) {
      const QModelIndex i = model->index(row, ChoosePeopleOutlineModel::kCheck, model->index(group, 0));
      model->setData(i, Qt::Checked, Qt::CheckStateRole);
    };
    tick(0, 0);  // Erin
    tick(1, 0);  // Grace
    ZvSaveScreenshot(*chooser, "create_e2e_chooser");
    QTest::mouseClick(Control<QPushButton>(*chooser, "confirmButton"), Qt::LeftButton);
    EXPECT_EQ(Control<QLineEdit>(*form, "createNames")->text(), "Erin,Grace");
    ZvSaveScreenshot(*form, "create_e2e_form");

    QTest::mouseClick(Control<QPushButton>(*form, "createButton"), Qt::LeftButton);
    // Pressing Create sends the fee request, and the summary exists only once the answer is
    // handled. The form is checked for null, since it may have closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form && form->summary() != nullptr; }, kWaitMs));
    QPointer<CreateInfoShowViewController> summary = form->summary();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(summary));
    // The balance before the fee is the balance after it plus 100: 500 for the first row and 400
    // for the second.
    const std::string before = r.balance == std::string("400") ? "500" : "400";
    EXPECT_EQ(Control<QLineEdit>(*summary, "userMoney")->text().toStdString(), before);
    EXPECT_EQ(Control<QLineEdit>(*summary, "meetingNeedMoney")->text(), "100");
    EXPECT_EQ(Control<QLineEdit>(*summary, "leftMoney")->text().toStdString(), r.balance);
    ZvSaveScreenshot(*summary, "create_e2e_summary");

    QTest::mouseClick(Control<QPushButton>(*summary, "confirmButton"), Qt::LeftButton);
    // The test waits for both answers the reload handlers asked for: the balance, and a non-empty
    // hosted list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return balance.has_value() && !hosted.empty(); }, kWaitMs));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(summary.isNull());
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(told, (std::vector<std::string>{"reloadMoney", "reload"}));
    EXPECT_EQ(*balance, r.balance) << "the fee was taken";
    // The hosted list can hold other meetings too, such as the first row's, so the new one is
    // found by name.
    const auto made =
        std::find_if(hosted.begin(), hosted.end(), [&](const ZVUMXRoomInfo& room) { return room.roomName == r.name; });
    ASSERT_NE(made, hosted.end()) << "no hosted meeting named " << r.name;
    EXPECT_EQ(made->roomSubject, r.subject);
    const auto methods = Methods();
    // The first two requests are the fee and the create, both answered 200; any later ones are the
    // reload queries.
    ASSERT_GE(methods.size(), 2u);
    EXPECT_EQ(methods[0], "umx.room.create.fee:200");
    EXPECT_EQ(methods[1], "umx.room.create:200");
    bool created = false;
    for (const auto& request : server_.Requests()) {
      if (request.api_method != "umx.room.create") continue;
      created = true;
      // The create body is split into form pairs, and a missing key comes back as a null pointer.
      const std::vector<ZVWebApiPair> form_pairs = ZVWebApiForm_Split(request.body);
      const std::string* invites = ZVWebApiForm_Find(form_pairs, "roomInvites");
      const std::string* name = ZVWebApiForm_Find(form_pairs, "roomName");
      const std::string* subject = ZVWebApiForm_Find(form_pairs, "roomSubject");
      ASSERT_TRUE(invites && name && subject) << request.body;
      EXPECT_EQ(*invites, "Erin,Grace") << "the chosen names are the invitees";
      EXPECT_EQ(*name, r.name);
      EXPECT_EQ(*subject, r.subject);
    }
    EXPECT_TRUE(created);
  }
}

TEST_F(CreateMeetingOnServer, ACompanyChooserLoadsADepartmentsMembers) {
  // The company's single department, Sales, holds only one entry, which has an empty id. Expanding
  // Sales must leave more than one row, so its members are fetched from the server and added.
  auto data = std::make_shared<QVariantList>();
  *data = {
      QVariantMap{{"id", 10},
                  {"name", "Demo Company"},
                  {"grade", 1},
                  {"deptInfoList",
                   QVariantList{QVariantMap{
                       {"id", 11},
                       {"name", "Sales"},
                       {"grade", 1},
                       {"deptInfoList", QVariantList{QVariantMap{{"name", "--------------------"}, {"id", ""}}}}}}}}};
  QPointer<CreatSubChoosePeopleViewController> chooser = new CreatSubChoosePeopleViewController();
  chooser->setContactInfoArray(data);
  chooser->setCompany(true);
  chooser->setNumber(5);
  chooser->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
  ChoosePeopleOutlineModel* model = chooser->outlineModel();
  const QModelIndex company = model->index(0, 0);
  chooser->outlineView()->expand(company);
  // Waiting until the outline view is enabled again is this test's sign that loading has finished.
  ASSERT_TRUE(QTest::qWaitFor([&] { return chooser->outlineView()->isEnabled(); }, kWaitMs));
  chooser->outlineView()->expand(model->index(0, 0, model->index(0, 0)));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return chooser->outlineView()->isEnabled() && model->rowCount(model->index(0, 0, model->index(0, 0))) > 1;
      },
      kWaitMs));
  ZvSaveScreenshot(*chooser, "create_e2e_company_chooser");
  // The members are looked up in the QVariantList the chooser was handed. They were written into
  // that shared object, not into a copy.
  const QVariantList sales = (*data)[0].toMap()["deptInfoList"].toList()[0].toMap()["deptInfoList"].toList();
  EXPECT_GT(sales.size(), 1) << "the members stay in the shared data";
  // Every request the server saw was the department-members query; nothing else was sent.
  for (const auto& r : server_.Requests()) EXPECT_EQ(r.api_method, "umx.org.dept.get.user");
}
