// The contacts against the local web API server (zvwebapi-server's code and
// its fixture) through the real web API object: a company user opens a
// department and its members come from the service; a personal user adds,
// edits and deletes, and the refresh follows each accepted change; a
// company user of the desktop fixture, signed in as the login window does,
// opens the company tree in the main window and sees his colleagues.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QComboBox>
#include <QTest>
#include <QTreeView>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ContactsHarness.h"
#include "CoreTestSupport.h"
#include "app/AppEvents.h"
#include "app/ShareUserInfo.h"
#include "app/WebAnswerRouter.h"
#include "app/ZVLogViewController.h"
#include "app/model/WebLoginFlow.h"
#include "app/windows/contacts/AddContactViewController.h"
#include "app/windows/contacts/ContactData.h"
#include "app/windows/main/MainViewController.h"
#include "sdk/core/CGlobal.h"
#include "sdk/facade/ZVUMXAnswer.h"
#include "sdk/facade/zVUMXWebServices.h"
#include "server/common/ZVServerFixture.h"
#include "server/webapi/ZVWebApiFixture.h"
#include "server/webapi/ZVWebApiServer.h"

namespace {

constexpr int kWaitMs = 60000;
constexpr uint32_t kAlice = 1001;

// The web API object behind the windows' interface.
class DirectWebApi final : public IWebApi {
 public:
  explicit DirectWebApi(zVUMXWebServices& ws) : ws_(ws) {}
  void UMXWebServicesAPI(const std::string& text, zVUMXWebServicesDelegate* d) override {
    ws_.UMXWebServicesAPI(text, d);
  }
  void Command(int number, const std::vector<Arg>& args, zVUMXWebServicesDelegate* d) override {
    ws_.Command(number, args, d);
  }

 private:
  zVUMXWebServices& ws_;
};

// Whether the form body carries name=value.
bool HasPair(const std::string& body, const std::string& pair) {
  return ("&" + body + "&").find("&" + pair + "&") != std::string::npos;
}

QAbstractButton* ButtonOf(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

struct RecordDeleter {
  void operator()(CGlobal* g) const { CGlobal_Destroy(g); }
};

class ContactsOnServer : public ::testing::Test {
 protected:
  // The server's data: the web API fixture, whose own group "Project" holds
  // a contact with an id above the groups' range.
  virtual bool LoadOptions(ZVWebApiServerOptions& options) {
    auto web = ZVWebApiFixture_Load(std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/webapi.ini");
    if (!web) return false;
    for (ZVWebApiContactGroup& g : web->groups) {
      if (g.name == "Project") g.contacts.push_back({10001, "Hal", "13900000009", "desk 9"});
    }
    options.web = *web;
    return true;
  }
  void SetUp() override {
    ZVWebApiServerOptions options;
    ASSERT_TRUE(LoadOptions(options));
    const ZVWebApiFixture* web = &options.web;
    ASSERT_TRUE(server_.Start(options));
    program_.emplace("[Keys]\nWebSignPrefix=" + web->sign_prefix + "\nWebSignKey=" + web->sign_key +
                     "\n[UMXAPI]\nCount=1\nUMXAPI0=http://127.0.0.1:" + std::to_string(server_.Port(0)) + "/umxapi\n");
    record_.reset(CGlobal_Create(home_.ConfigDir().c_str(), nullptr, nullptr));
    ASSERT_NE(record_, nullptr);
    ws_.SetGlobal(record_.get());
    h_.emplace();
    h_->app().context().webApi = &api_;
    ShareUserInfo::sharedManager().userIdNum = kAlice;
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w != &h_->window()) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    h_.reset();
    ws_.SetGlobal(nullptr);
    record_.reset();
    server_.Stop();
  }

  // One request through the web API object, its answer read on the GUI
  // thread.
  template <typename Send, typename Read>
  void Ask(Send send, Read read) {
    bool done = false;
    WebAnswerRouter router([&](uint32_t code, int, const ZVUMXAnswer& answer) {
      ASSERT_EQ(code, 0u);
      read(answer);
      done = true;
    });
    send(&router);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
  }
  // What the main window does on a refresh of a personal user's contacts.
  void RefreshContacts() {
    Ask([&](zVUMXWebServicesDelegate* d) { api_.UMXWebServicesAPI_ContactsGet(kAlice, d); },
        [&](const ZVUMXAnswer& a) {
          h_->pane().setDataContactInfoArray(std::make_shared<QVariantList>(contactGroupsFromAnswer(a)));
        });
  }
  size_t Count(const std::string& method) {
    size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.api_method == method ? 1 : 0;
    return n;
  }
  std::optional<ZVWebApiRecord> Last(const std::string& method) {
    std::optional<ZVWebApiRecord> last;
    for (const auto& r : server_.Requests()) {
      if (r.api_method == method) last = r;
    }
    return last;
  }
  // The login window's web login, into the segue's hand-over.
  std::optional<MainWindowHandover> WebLogin(int mode, const char* name, const char* password) {
    std::optional<MainWindowHandover> handover;
    bool ended = false;
    WebLoginFlow flow(
        api_, [&](const char*) { ended = true; },
        [&](MainWindowHandover h) {
          handover = std::move(h);
          ended = true;
        });
    flow.start(mode, name, password);
    if (!QTest::qWaitFor([&] { return ended; }, kWaitMs)) return std::nullopt;
    return handover;
  }
  bool WaitFor(const std::string& method, size_t n) {
    return QTest::qWaitFor([&] { return Count(method) >= n; }, kWaitMs);
  }

  ZVWebApiServer server_;
  TempHome home_;
  std::optional<ProgramDir> program_;
  std::unique_ptr<CGlobal, RecordDeleter> record_;
  zVUMXWebServices ws_;
  DirectWebApi api_{ws_};
  std::optional<ContactsHarness> h_;
};

TEST_F(ContactsOnServer, ACompanyUserOpensADepartmentAndSeesItsMembers) {
  // The organisation tree as the web login builds it from command 40.
  QVariantList tree;
  Ask([&](zVUMXWebServicesDelegate* d) { api_.UMXWebServicesAPI_OrgUserGetDept(kAlice, d); },
      [&](const ZVUMXAnswer& a) {
        std::map<int64_t, QVariantMap> depts;
        std::vector<int64_t> order;
        std::map<int64_t, int64_t> parent;
        for (const ZVUMXDept& d : a.Departments()) {
          QVariantMap m{
              {"id", qlonglong(d.id)}, {"name", QString::fromStdString(d.name)}, {"deptInfoList", QVariantList{}}};
          if (d.has_grade) m.insert("grade", 1);
          depts[d.id] = m;
          order.push_back(d.id);
          parent[d.id] = d.pid;
        }
        // Children first, so each is complete when its parent takes it.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
          const int64_t p = parent[*it];
          if (depts.count(p) == 0) continue;
          QVariantList list = depts[p].value("deptInfoList").toList();
          list.prepend(depts[*it]);
          depts[p].insert("deptInfoList", list);
        }
        for (int64_t id : order) {
          if (depts.count(parent[id]) == 0) tree.append(depts[id]);
        }
      });
  ASSERT_EQ(tree.size(), 1);
  h_->Show(tree, kCompanyLogIn);
  h_->outline().expand(h_->Row({"Demo Company"}));
  h_->Settle();
  ASSERT_TRUE(WaitFor("umx.org.dept.get.user", 1));
  QTRY_VERIFY_WITH_TIMEOUT(h_->outline().isEnabled(), kWaitMs);
  EXPECT_EQ(h_->Children(h_->Row({"Demo Company"})), (QStringList{"Sales", "Engineering"}));

  h_->outline().expand(h_->Row({"Demo Company", "Sales"}));
  h_->Settle();
  ASSERT_TRUE(WaitFor("umx.org.dept.get.user", 2));
  EXPECT_TRUE(HasPair(Last("umx.org.dept.get.user")->body, "deptId=11"));
  QTRY_VERIFY_WITH_TIMEOUT(h_->outline().isEnabled(), kWaitMs);
  EXPECT_EQ(h_->Children(h_->Row({"Demo Company", "Sales"})), (QStringList{QString(20, u'-'), "Alice", "Bob"}));
  h_->Click(h_->Row({"Demo Company", "Sales", "Bob"}));
  EXPECT_EQ(h_->pane().contactInfoView()->mphone->text(), "13800000002");
  EXPECT_EQ(h_->pane().contactInfoView()->email->text(), "bob@example.com");
  ZvSaveScreenshot(h_->window(), "contacts_server_company_members");

  h_->outline().collapse(h_->Row({"Demo Company", "Sales"}));
  h_->outline().expand(h_->Row({"Demo Company", "Sales"}));
  h_->Settle();
  EXPECT_EQ(Count("umx.org.dept.get.user"), 2u) << "loaded once";
}

// Add, edit and delete go round trip: the service keeps each change, and
// the tree, refreshed after each accepted change, shows it.
TEST_F(ContactsOnServer, APersonalUserAddsEditsAndDeletes) {
  RefreshContacts();
  h_->Show(*h_->pane().dataContactInfoArray(), kPersonalLogIn);
  int refreshes = 0;
  QObject::connect(&h_->pane(), &ContactsPane::getNewContact, [&] { ++refreshes; });
  QObject::connect(&h_->app().events(), &AppEvents::reload, [&] { ++refreshes; });
  // The main window's refresh, and the tree opened again.
  auto refreshed = [&] {
    RefreshContacts();
    h_->outline().expandAll();
    h_->Settle();
  };
  h_->outline().expandAll();
  h_->Settle();
  EXPECT_EQ(h_->Children(h_->Row({"Project"})), QStringList{"Hal"});
  const QString ivy = QString::fromUtf8("艾薇 Ivy 😀");

  // Add: the window loads the groups, sends the contact, posts "reload".
  QPointer<AddContactViewController> add = qobject_cast<AddContactViewController*>(h_->app().windows().addContact());
  ASSERT_FALSE(add.isNull());
  add->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return add->firstComboBox->count() == 3; }, kWaitMs)) << "every group offered";
  // A name beyond ASCII reaches the request whole.
  add->contactName->setText(ivy);
  add->contactMphone->setText("13900000010");
  add->firstComboBox->setCurrentIndex(add->firstComboBox->findText("Project"));
  add->addButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(add.isNull(), kWaitMs);
  const auto added = Last("umx.contacts.edit");
  ASSERT_TRUE(added.has_value());
  for (const char* pair : {"name=艾薇 Ivy 😀", "mphone=13900000010", "userId=1001", "id=0", "groups=3"}) {
    EXPECT_TRUE(HasPair(added->body, pair)) << pair << " in " << added->body;
  }
  EXPECT_EQ(refreshes, 1);
  refreshed();
  EXPECT_EQ(h_->Children(h_->Row({"Project"})), (QStringList{"Hal", ivy}));

  // Edit: the contact's new name reaches the service, which keeps it; the
  // refreshed tree shows it.
  h_->Click(h_->Row({"Project", "Hal"}));
  ContactInfoViewController* pane = h_->pane().contactInfoView();
  pane->changeInfoButton->click();
  pane->username->setText("HalB");
  pane->changeInfoButton->click();
  ASSERT_TRUE(WaitFor("umx.contacts.edit", 2));
  for (const char* pair : {"name=HalB", "mphone=13900000009", "userId=0", "id=10001", "groups=3"}) {
    EXPECT_TRUE(HasPair(Last("umx.contacts.edit")->body, pair)) << pair;
  }
  QTRY_COMPARE_WITH_TIMEOUT(refreshes, 2, kWaitMs);
  EXPECT_EQ(h_->pane().failureSheet(), nullptr);
  refreshed();
  EXPECT_EQ(h_->Children(h_->Row({"Project"})), (QStringList{"HalB", ivy}));

  // Delete: confirmed, sent, accepted, refreshed; the contact is gone.
  h_->Click(h_->Row({"Project", "HalB"}));
  const size_t gets = Count("umx.contacts.get");
  pane->deleteButton->click();
  QMessageBox* sheet = h_->pane().deleteSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  ButtonOf(sheet, "OK")->click();
  ASSERT_TRUE(WaitFor("umx.contacts.remove", 1));
  EXPECT_TRUE(HasPair(Last("umx.contacts.remove")->body, "ids=10001"));
  QTRY_COMPARE_WITH_TIMEOUT(refreshes, 3, kWaitMs);
  refreshed();
  EXPECT_EQ(Count("umx.contacts.get"), gets + 1);
  EXPECT_EQ(h_->Children(h_->Row({"Project"})), QStringList{ivy});
  ZvSaveScreenshot(h_->window(), "contacts_server_round_trip");
}

// A group made in the add window, renamed in the pane and removed: each
// change kept by the service and shown by the refreshed tree.
TEST_F(ContactsOnServer, APersonalUserAddsRenamesAndRemovesAGroup) {
  RefreshContacts();
  h_->Show(*h_->pane().dataContactInfoArray(), kPersonalLogIn);
  int refreshes = 0;
  QObject::connect(&h_->pane(), &ContactsPane::getNewContact, [&] { ++refreshes; });
  QObject::connect(&h_->app().events(), &AppEvents::reload, [&] { ++refreshes; });
  auto groups = [&] {
    RefreshContacts();
    h_->Settle();
    return h_->Children(QModelIndex());
  };
  const QStringList before = groups();

  QPointer<AddContactViewController> add = qobject_cast<AddContactViewController*>(h_->app().windows().addContact());
  ASSERT_FALSE(add.isNull());
  add->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return add->firstComboBox->count() == 3; }, kWaitMs)) << "every group offered";
  add->tabView->setCurrentIndex(1);
  add->groupName->setText("Band");
  add->addButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(add.isNull(), kWaitMs);
  EXPECT_TRUE(HasPair(Last("umx.contacts.group.edit")->body, "gid=0"));
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(groups(), QStringList(before) << "Band");

  h_->Click(h_->Row({"Band"}));
  ContactInfoViewController* pane = h_->pane().contactInfoView();
  pane->changeInfoButton->click();
  pane->username->setText("Choir");
  pane->changeInfoButton->click();
  QTRY_COMPARE_WITH_TIMEOUT(refreshes, 2, kWaitMs);
  EXPECT_EQ(groups(), QStringList(before) << "Choir");

  h_->Click(h_->Row({"Choir"}));
  pane->deleteButton->click();
  QMessageBox* sheet = h_->pane().deleteSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  ButtonOf(sheet, "OK")->click();
  ASSERT_TRUE(WaitFor("umx.contacts.group.remove", 1));
  QTRY_COMPARE_WITH_TIMEOUT(refreshes, 3, kWaitMs);
  EXPECT_EQ(groups(), before);
}

// Deleting a group never leaves a contact out of reach: the contacts no
// other group holds are named on the sheet and deleted with it (by their
// own removal first, the group's then keeping none); those also in another
// group stay there.  A group whose contacts are all elsewhere too goes
// alone.
TEST_F(ContactsOnServer, DeletingAGroupDeletesTheContactsNoOtherGroupHoldsAndSaysSo) {
  // Grace, of Colleagues, joins Project, where Hal is alone; Band holds
  // Erin, who is in Friends too.
  Ask(
      [&](zVUMXWebServicesDelegate* d) {
        api_.UMXWebServicesAPI_ContactsEdit("Grace", "13900000003", 0, 2003, "3", d);
      },
      [](const ZVUMXAnswer& a) { EXPECT_TRUE(a.Is("200")); });
  Ask([&](zVUMXWebServicesDelegate* d) { api_.UMXWebServicesAPI_ContactsGroupEdit(0, kAlice, "Band", d); },
      [](const ZVUMXAnswer& a) { EXPECT_TRUE(a.Is("200")); });
  RefreshContacts();
  std::string band;
  for (const QVariant& g : *h_->pane().dataContactInfoArray()) {
    if (g.toMap().value("NAME").toString() == "Band") band = idText(g.toMap().value("ID")).toStdString();
  }
  ASSERT_FALSE(band.empty());
  Ask(
      [&](zVUMXWebServicesDelegate* d) {
        api_.UMXWebServicesAPI_ContactsEdit("Erin", "13900000001", 0, 2001, band.c_str(), d);
      },
      [](const ZVUMXAnswer& a) { EXPECT_TRUE(a.Is("200")); });
  RefreshContacts();
  h_->Show(*h_->pane().dataContactInfoArray(), kPersonalLogIn);
  int refreshes = 0;
  QObject::connect(&h_->pane(), &ContactsPane::getNewContact, [&] { ++refreshes; });
  // The tree of the service's list: each group with its contacts.
  auto tree = [&] {
    RefreshContacts();
    h_->outline().expandAll();
    h_->Settle();
    QStringList out;
    for (const QString& group : h_->Children(QModelIndex())) {
      out << group + "[" + h_->Children(h_->Row({group})).join(',') + "]";
    }
    return out.join(' ');
  };
  ASSERT_EQ(tree(), "Friends[Erin,Frank] Colleagues[Grace] Project[Hal,Grace] Band[Erin]");

  struct Row {
    const char* name;
    const char* group;
    const char* named;    // the sheet's line of the contacts that go; null: none
    const char* removed;  // ids of the contacts' own removal; null: none sent
    const char* after;
  };
  const Row rows[] = {
      {"Hal is only in Project, Grace is in Colleagues too", "Project",
       "Contacts in no other group are deleted with it: Hal", "ids=10001",
       "Friends[Erin,Frank] Colleagues[Grace] Band[Erin]"},
      {"Erin is in Friends too: the group goes alone", "Band", nullptr, nullptr,
       "Friends[Erin,Frank] Colleagues[Grace]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t removals = Count("umx.contacts.remove");
    const size_t group_removals = Count("umx.contacts.group.remove");
    const int refreshed = refreshes;
    h_->Click(h_->Row({r.group}));
    h_->pane().contactInfoView()->deleteButton->click();
    QMessageBox* sheet = h_->pane().deleteSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->informativeText().startsWith(r.group)) << sheet->informativeText().toStdString();
    if (r.named == nullptr) {
      EXPECT_FALSE(sheet->informativeText().contains("deleted with it")) << sheet->informativeText().toStdString();
    } else {
      EXPECT_TRUE(sheet->informativeText().contains(r.named)) << sheet->informativeText().toStdString();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
      ZvSaveScreenshot(*sheet, "contacts_group_delete_names_its_own_contacts");
    }
    ButtonOf(sheet, "OK")->click();
    ASSERT_TRUE(WaitFor("umx.contacts.group.remove", group_removals + 1));
    EXPECT_TRUE(HasPair(Last("umx.contacts.group.remove")->body, "isRemoveContact=0"));
    if (r.removed == nullptr) {
      EXPECT_EQ(Count("umx.contacts.remove"), removals);
    } else {
      ASSERT_EQ(Count("umx.contacts.remove"), removals + 1);
      EXPECT_TRUE(HasPair(Last("umx.contacts.remove")->body, r.removed)) << Last("umx.contacts.remove")->body;
    }
    QTRY_COMPARE_WITH_TIMEOUT(refreshes, refreshed + 1, kWaitMs);
    EXPECT_EQ(h_->pane().failureSheet(), nullptr);
    EXPECT_EQ(tree(), r.after);
  }
  ZvSaveScreenshot(h_->window(), "contacts_after_group_deletes");
}

// The tree as the user left it through each change, the service keeping
// the change and the refresh bringing it: the group he opened stays open,
// the entry he selected stays selected with its card showing the new data,
// a deleted entry's card goes, and a group rename names its owner as the
// add window does.
TEST_F(ContactsOnServer, TheTreeStaysAsTheUserLeftItThroughEachChange) {
  RefreshContacts();
  h_->Show(*h_->pane().dataContactInfoArray(), kPersonalLogIn);
  int refreshes = 0;
  QObject::connect(&h_->pane(), &ContactsPane::getNewContact, [&] { ++refreshes; });
  QObject::connect(&h_->app().events(), &AppEvents::reload, [&] { ++refreshes; });
  auto refreshed = [&] {
    RefreshContacts();
    h_->Settle();
  };
  h_->outline().expand(h_->Row({"Project"}));
  h_->Settle();
  ASSERT_EQ(h_->Children(h_->Row({"Project"})), QStringList{"Hal"});

  // Add.
  QPointer<AddContactViewController> add = qobject_cast<AddContactViewController*>(h_->app().windows().addContact());
  ASSERT_FALSE(add.isNull());
  add->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return add->firstComboBox->count() == 3; }, kWaitMs)) << "every group offered";
  add->contactName->setText("Ivy");
  add->contactMphone->setText("13900000010");
  add->firstComboBox->setCurrentIndex(add->firstComboBox->findText("Project"));
  add->addButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(add.isNull(), kWaitMs);
  EXPECT_EQ(refreshes, 1);
  refreshed();
  EXPECT_TRUE(h_->outline().isExpanded(h_->Row({"Project"}))) << "after the add";
  EXPECT_EQ(h_->Children(h_->Row({"Project"})), (QStringList{"Hal", "Ivy"}));

  // Edit.
  h_->Click(h_->Row({"Project", "Hal"}));
  ContactInfoViewController* pane = h_->pane().contactInfoView();
  pane->changeInfoButton->click();
  pane->username->setText("HalB");
  pane->changeInfoButton->click();
  QTRY_COMPARE_WITH_TIMEOUT(refreshes, 2, kWaitMs);
  refreshed();
  EXPECT_TRUE(h_->outline().isExpanded(h_->Row({"Project"}))) << "after the edit";
  EXPECT_EQ(h_->Selected(), h_->Row({"Project", "HalB"}));
  EXPECT_TRUE(pane->isVisible());
  EXPECT_EQ(pane->username->text(), "HalB");

  // Delete.
  pane->deleteButton->click();
  QMessageBox* sheet = h_->pane().deleteSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  ButtonOf(sheet, "OK")->click();
  QTRY_COMPARE_WITH_TIMEOUT(refreshes, 3, kWaitMs);
  refreshed();
  EXPECT_TRUE(h_->outline().isExpanded(h_->Row({"Project"}))) << "after the delete";
  EXPECT_EQ(h_->Children(h_->Row({"Project"})), QStringList{"Ivy"});
  EXPECT_FALSE(h_->Selected().isValid());
  EXPECT_FALSE(pane->isVisible()) << "no card of the deleted contact";
  ZvSaveScreenshot(h_->window(), "contacts_server_after_delete");

  // Group rename: the owner's id goes with it.
  h_->Click(h_->Row({"Project"}));
  pane->changeInfoButton->click();
  pane->username->setText("Work");
  pane->changeInfoButton->click();
  ASSERT_TRUE(WaitFor("umx.contacts.group.edit", 1));
  EXPECT_TRUE(HasPair(Last("umx.contacts.group.edit")->body, "userId=1001")) << Last("umx.contacts.group.edit")->body;
  QTRY_COMPARE_WITH_TIMEOUT(refreshes, 4, kWaitMs);
  refreshed();
  EXPECT_TRUE(h_->outline().isExpanded(h_->Row({"Work"}))) << "after the rename";
  EXPECT_EQ(h_->Selected(), h_->Row({"Work"}));
  EXPECT_EQ(pane->username->text(), "Work");
  ZvSaveScreenshot(h_->window(), "contacts_server_after_rename");
}

// The desktop fixture's users and rooms and their web data, as
// zvwebapi-server serves them from server/fixtures/desktop.ini.
class ContactsOnDesktopFixture : public ContactsOnServer {
 protected:
  bool LoadOptions(ZVWebApiServerOptions& options) override {
    const std::string fixture = std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/desktop.ini";
    auto meeting = ZVServerFixture_Load(fixture);
    auto web = ZVWebApiFixture_Load(fixture);
    if (!meeting || !web) return false;
    options.fixture = *meeting;
    options.web = *web;
    return true;
  }
};

// Bob of the company "demo" signs in as the login window does, opens the
// contacts of the main window and, as a user would, the company with the
// Right key and its department with a double click: each level lists its
// children, the department asks for its members once and lists them.
TEST_F(ContactsOnDesktopFixture, ACompanyUserOpensTheCompanyTreeInTheMainWindow) {
  h_->app().delegate().applicationDidFinishLaunching();
  ShareUserInfo::sharedManager().userIdNum = 0;
  std::optional<MainWindowHandover> h = WebLogin(0, "demo|bob", "bob123");
  ASSERT_TRUE(h.has_value());
  ASSERT_EQ(ShareUserInfo::sharedManager().userIdNum, 1002);
  auto w = std::make_unique<MainViewController>(*h);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  w->selectLeftRow(2);
  auto* pane = w->OutlineScrollView->findChild<ContactsPane*>();
  ASSERT_NE(pane, nullptr);
  QTreeView& outline = *pane->outlineView();
  ContactOutlineModel& model = *pane->outlineModel();
  auto children = [&](const QModelIndex& parent) {
    QStringList out;
    for (int r = 0; r < model.rowCount(parent); ++r) out << model.index(r, 0, parent).data().toString();
    return out;
  };
  auto row = [&](const QModelIndex& parent, const QString& text) {
    for (int r = 0; r < model.rowCount(parent); ++r) {
      if (model.index(r, 0, parent).data().toString() == text) return model.index(r, 0, parent);
    }
    return QModelIndex();
  };
  ASSERT_EQ(children({}), QStringList{"Demo Company"});

  // The company by its arrow: the outline asks for its own members (it has
  // none) and lists its department once the answer came.
  const QModelIndex company = row({}, "Demo Company");
  const QRect companyRect = outline.visualRect(company);
  QTest::mouseClick(outline.viewport(), Qt::LeftButton, {},
                    QPoint(companyRect.left() - outline.indentation() / 2, companyRect.center().y()));
  QTRY_VERIFY_WITH_TIMEOUT(outline.isExpanded(company), kWaitMs);
  ASSERT_TRUE(WaitFor("umx.org.dept.get.user", 1));
  EXPECT_TRUE(HasPair(Last("umx.org.dept.get.user")->body, "deptId=10"));
  QTRY_VERIFY_WITH_TIMEOUT(outline.isEnabled(), kWaitMs);
  EXPECT_EQ(children(company), QStringList{"Sales"});

  // The department by a click and the Right key: its members come.
  const QModelIndex sales = row(company, "Sales");
  ASSERT_TRUE(sales.isValid());
  QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, outline.visualRect(sales).center());
  EXPECT_EQ(outline.currentIndex(), sales);
  QTest::keyClick(outline.viewport(), Qt::Key_Right);
  ASSERT_TRUE(WaitFor("umx.org.dept.get.user", 2));
  EXPECT_TRUE(HasPair(Last("umx.org.dept.get.user")->body, "deptId=11"));
  QTRY_VERIFY_WITH_TIMEOUT(outline.isEnabled() && model.rowCount(sales) == 3, kWaitMs);
  EXPECT_TRUE(outline.isExpanded(sales));
  EXPECT_EQ(children(sales), (QStringList{QString(20, u'-'), "Alice", "Bob"}));
  QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, outline.visualRect(row(sales, "Alice")).center());
  EXPECT_EQ(pane->contactInfoView()->username->text(), "Alice");
  EXPECT_EQ(pane->contactInfoView()->mphone->text(), "13800000001");
  ZvSaveScreenshot(*w, "contacts_server_company_main_window");

  outline.collapse(sales);
  outline.expand(sales);
  QCoreApplication::processEvents();
  EXPECT_EQ(Count("umx.org.dept.get.user"), 2u) << "each asked once";
  w.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The desktop fixture numbers its contacts from 2001: Erin is edited as
// the contact she is, the service keeps the new name and the tree shows it.
TEST_F(ContactsOnDesktopFixture, ErinIsEditedAsAContactAndTheTreeFollows) {
  RefreshContacts();
  h_->Show(*h_->pane().dataContactInfoArray(), kPersonalLogIn);
  int refreshes = 0;
  QObject::connect(&h_->pane(), &ContactsPane::getNewContact, [&] { ++refreshes; });
  h_->outline().expandAll();
  h_->Settle();
  ASSERT_EQ(h_->Children(h_->Row({"Friends"})), QStringList{"Erin"});
  h_->Click(h_->Row({"Friends", "Erin"}));
  ContactInfoViewController* pane = h_->pane().contactInfoView();
  pane->changeInfoButton->click();
  pane->username->setText("Erin W");
  pane->changeInfoButton->click();
  ASSERT_TRUE(WaitFor("umx.contacts.edit", 1));
  EXPECT_EQ(Count("umx.contacts.group.edit"), 0u);
  for (const char* pair : {"name=Erin W", "id=2001", "groups=1"}) {
    EXPECT_TRUE(HasPair(Last("umx.contacts.edit")->body, pair)) << pair;
  }
  QTRY_COMPARE_WITH_TIMEOUT(refreshes, 1, kWaitMs);
  RefreshContacts();
  h_->outline().expandAll();
  h_->Settle();
  EXPECT_EQ(h_->Children(h_->Row({"Friends"})), QStringList{"Erin W"});
}

}  // namespace
