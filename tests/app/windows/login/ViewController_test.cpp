// The login window with FakeSdk, FakeWebApi and a memory secret store: the
// four layouts, the Return keys, the boxes, the remembered values and the
// automatic login, the login by server address with its room list and
// errors, the guest login, and the hand-over to the main window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "ZvPrivateKeyring.h"
#include "ZvLogCapture.h"
#include "ZvTempDir.h"
#include "app/BuildConfig.h"
#include "app/JoinService.h"
#include "app/LanguageProvider.h"
#include "app/ShareUserInfo.h"
#include "app/windows/login/ViewController.h"
#include "app/widgets/BRButton.h"
#include "app/widgets/BRDrawer.h"
#include "app/widgets/SegmentedControl.h"
#include "app/widgets/YUpGeometry.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/qt/QtKeychainSecretStore.h"

namespace {

// Its own keyring: other programs of the run remember the same keys.
[[maybe_unused]] ::testing::Environment* const kKeyring =
    ::testing::AddGlobalTestEnvironment(new ZvPrivateKeyring(false));

// A store that is always unavailable (a locked keyring).
class UnavailableStore final : public IZVSecretStore {
 public:
  // Every call reports kUnavailable, like a locked keyring. Reads return no secret.
  ZVSecretRead Read(const std::string&) override { return {ZVSecretStatus::kUnavailable, {}}; }
  ZVSecretStatus Write(const std::string&, const std::string&) override { return ZVSecretStatus::kUnavailable; }
  ZVSecretStatus Remove(const std::string&) override { return ZVSecretStatus::kUnavailable; }
};

// Lets unique_ptr release a CGlobal through CGlobal_Destroy.
struct RecordDeleter {
  void operator()(CGlobal* g) const { CGlobal_Destroy(g); }
};

// What the core stored from a login string.
struct Stored {
  std::string server, user_name, password;
};

// Parses a login string the way the core does. It builds a throwaway CGlobal in its own temp
// directory with a memory store and hands the text to CGlobal_AnalyseParam with '&' as separator.
// Any result other than 1, or a failed create, gives nullopt. Otherwise it returns the server,
// user name and password the core now holds.
std::optional<Stored> ParseBack(const std::string& text) {
  ZvTempDir dir;
  ZVMemorySecretStore store;
  std::unique_ptr<CGlobal, RecordDeleter> g(
      CGlobal_Create(dir.path().c_str(), dir.Sub("tmp").c_str(), nullptr, &store));
  if (g == nullptr || CGlobal_AnalyseParam(g.get(), text.c_str(), '&', 0) != 1) return std::nullopt;
  // The session lock is held while the user info and parameters are read out.
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  return Stored{g->param->ServerListenIP, g->param->UserName, CGlobal_OwnPasswordText(g->status->MyUserInfo)};
}

class LoginWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // ComOrPer is set to 7, a value the window never writes here. A row that expects 7 afterwards
    // therefore proves the window left it alone.
    ShareUserInfo::sharedManager().ComOrPer = 7;
    // Records each main-window hand-over and returns nullptr, so no main window opens.
    ctx_.windows().logInSegue = [this](const MainWindowHandover& h) -> QWidget* {
      handovers_.push_back(h);
      return nullptr;
    };
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The SDK's delegate is cleared, so the next test starts with none. The IP login test checks
    // what the window installs there.
    ctx_.sdk().delegate = nullptr;
    BuildConfig::setSourceForTesting(QString());
  }

  // Points BuildConfig at a set.ini with IsThereIP=YES. TearDown, or the row loops, reset the
  // source.
  void IpBuild() {
    const std::string path = dir_.Sub("set.ini");
    std::ofstream(path) << "IsThereIP=YES\n";
    BuildConfig::setSourceForTesting(QString::fromStdString(path));
  }
  // A null style leaves kLogInStyle as it is. Remember is always set to YES. Automatic login is
  // set to YES or NO.
  void Remember(const char* style, bool automatic) {
    if (style != nullptr) ctx_.settings().setValue(Settings::kLogInStyle, style);
    ctx_.settings().setValue(Settings::kRememberState, "YES");
    ctx_.settings().setValue(Settings::kAutoLogInState, automatic ? "YES" : "NO");
  }
  // Writes straight into the secret store under AppSecrets' key for the setting, the place the
  // window reads remembered passwords from.
  void StorePassword(const char* key, const char* secret) {
    ASSERT_EQ(ctx_.store().Write(AppSecrets::StoreKey(key), secret), ZVSecretStatus::kOk);
  }

  ViewController* Show() {
    window_ = new ViewController;
    window_->setAttribute(Qt::WA_DeleteOnClose);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
    return window_;
  }
  // Lets the secret store's answers and queued steps run.
  static void Settle() {
    QTest::qWait(0);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  template <typename T>
  T* Child(const char* name) {
    return window_->findChild<T*>(name);
  }
  QLineEdit* Field(int i) {
    // Index 0 is the first field, which holds the company, the guest name or the server address
    // depending on the mode. Index 1 is the second field and index 2 the password.
    static const char* const names[] = {"companyname", "username", "userpassword"};
    return Child<QLineEdit>(names[i]);
  }
  void Fill(const char* a, const char* b, const char* c) {
    Field(0)->setText(a);
    Field(1)->setText(b);
    Field(2)->setText(c);
  }
  void ChooseSegment(int segment) {
    QTest::mouseClick(Child<SegmentedControl>("loninType")->segmentButton(segment), Qt::LeftButton);
  }
  // Counts log lines saying that no password was found. Tests compare this count before and after
  // to learn that a failed read has ended.
  size_t NoPasswordLines() {
    size_t n = 0;
    for (const std::string& line : log_.Lines()) n += line.find("no remembered password") != std::string::npos;
    return n;
  }
  // The button reports a click on the next pass of the event loop.
  void ClickLogIn() {
    QTest::mouseClick(Child<BRButton>("logInBtn"), Qt::LeftButton);
    Settle();
  }
  // Counts web requests with command 5, the login request. The automatic-login test shows it
  // carries username= and password=.
  size_t WebLogins() {
    size_t n = 0;
    for (const auto& r : ctx_.web().Requests()) n += r.cmd == 5 ? 1 : 0;
    return n;
  }
  // Waits until the window shows an alert sheet. It returns nullptr instead if the window has
  // closed, so callers can ASSERT on the result.
  QMessageBox* WaitAlert() {
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window_.isNull() && window_->alertSheet() != nullptr; }));
    return window_.isNull() ? nullptr : window_->alertSheet();
  }
  // Clicks the alert's first button and flushes deferred deletes, so the sheet is gone before the
  // next check.
  static void Dismiss(QMessageBox* box) {
    ASSERT_NE(box, nullptr);
    box->buttons().front()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  ZvLogCapture log_;
  ZvTempDir dir_;
  AppTestContext ctx_;
  QPointer<ViewController> window_;
  std::vector<MainWindowHandover> handovers_;
};

// Each segment's text fits the room its button gives it, and the control
// lies inside the window's content.
void ExpectWholeSegments(const SegmentedControl& control) {
  // The control's rectangle must lie inside its parent's, measured from the parent's origin.
  EXPECT_TRUE(QRect(QPoint(0, 0), control.parentWidget()->size()).contains(control.geometry()));
  for (int i = 0; i < control.segmentCount(); ++i) {
    const QAbstractButton* button = control.segmentButton(i);
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // The width the style leaves for a button's text, compared with the width the font needs for
    // it. For example, a label needing 70 px in a 64 px contents rect fails the check and names
    // both numbers.
    const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const int needed = button->fontMetrics().horizontalAdvance(button->text());
    EXPECT_LE(needed, room.width()) << button->text().toStdString() << " in " << room.width() << " px";
  }
}

// Maps a widget's Qt geometry through YUpGeometry over the content rectangle, so it can be
// compared with the layout table's numbers.
QRectF YUp(const QWidget* w) {
  return YUpGeometry(QRect(0, 0, ViewController::kContentWidth, ViewController::kContentHeight))
      .fromQt(QRectF(w->geometry()));
}

// One row per start-up case. The stored style (or none) and the IP build decide the selected
// segment, whether the first field shows, every field and line rectangle, the placeholders, the
// window's logInStyle and what ComOrPer ends as.
TEST_F(LoginWindow, EachLayoutPlacesTheFieldsAsItsTableSays) {
  struct Row {
    const char* name;
    const char* stored;  // "logInStyle"; null: none
    bool ip;
    int segment;
    bool firstShown;
    QRectF first, second, password, line2, line3;
    const char* placeholders[3];
    int logInStyle;
    int comOrPer;
  };
  // The personal row hides the first field and lifts the rest. Its second field sits at y 145 and
  // its password at 94, against 115 and 84 in the other layouts.
  const Row rows[] = {
      {"company",
       "COMPANY",
       false,
       0,
       true,
       {39, 146, 200, 22},
       {39, 115, 200, 22},
       {39, 84, 200, 22},
       {39, 114, 200, 1},
       {39, 83, 200, 1},
       {"Companyname", "Username", "Password"},
       0,
       1},
      {"personal",
       "PERSON",
       false,
       1,
       false,
       {},
       {39, 145, 200, 22},
       {39, 94, 200, 22},
       {39, 144, 200, 1},
       {39, 93, 200, 1},
       {"Companyname", "Username", "Password"},
       1,
       0},
      {"anonymous",
       "UNKNOW",
       false,
       2,
       true,
       {39, 146, 200, 22},
       {39, 115, 200, 22},
       {39, 84, 200, 22},
       {39, 114, 200, 1},
       {39, 83, 200, 1},
       {"Anonymous Name", "Room Number", "Room Password"},
       2,
       7},
      {"IP build",
       "PERSON",
       true,
       -1,
       true,
       {39, 146, 200, 22},
       {39, 115, 200, 22},
       {39, 84, 200, 22},
       {39, 114, 200, 1},
       {39, 83, 200, 1},
       {"IP", "Phone Number/Username companyname", "Password"},
       0,
       7},
      // A first start opens in the company mode, its placeholders shown.
      {"no stored mode: the company layout",
       nullptr,
       false,
       0,
       true,
       {39, 146, 200, 22},
       {39, 115, 200, 22},
       {39, 84, 200, 22},
       {39, 114, 200, 1},
       {39, 83, 200, 1},
       {"Companyname", "Username", "Password"},
       0,
       1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts with ComOrPer at 7 and no stored style unless the row gives one.
    ShareUserInfo::sharedManager().ComOrPer = 7;
    ctx_.settings().remove(Settings::kLogInStyle);
    if (r.stored != nullptr) ctx_.settings().setValue(Settings::kLogInStyle, r.stored);
    if (r.ip) IpBuild();
    Show();
    // The IP build hides the segmented control, so that row expects no segment (-1) and skips the
    // width check.
    EXPECT_EQ(Child<SegmentedControl>("loninType")->isVisible(), !r.ip);
    EXPECT_EQ(Child<SegmentedControl>("loninType")->selectedSegment(), r.segment);
    EXPECT_EQ(Field(0)->isVisible(), r.firstShown);
    EXPECT_EQ(Child<QFrame>("horizontalLine1")->isVisible(), r.firstShown);
    if (r.firstShown) {
      EXPECT_EQ(YUp(Field(0)), r.first);
    }
    EXPECT_EQ(YUp(Field(1)), r.second);
    EXPECT_EQ(YUp(Field(2)), r.password);
    EXPECT_EQ(YUp(Child<QFrame>("horizontalLine2")), r.line2);
    EXPECT_EQ(YUp(Child<QFrame>("horizontalLine3")), r.line3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Field(i)->placeholderText().toStdString(), r.placeholders[i]);
    EXPECT_EQ(window_->logInStyle(), r.logInStyle);
    // The company layout sets ComOrPer to 1 and the personal layout sets it to 0. The anonymous
    // and IP rows expect the 7 set before the row, left unchanged.
    EXPECT_EQ(ShareUserInfo::sharedManager().ComOrPer, r.comOrPer);
    EXPECT_EQ(Child<QWidget>("contentView")->size(), QSize(280, 380));
    if (!r.ip) ExpectWholeSegments(*Child<SegmentedControl>("loninType"));
    ZvSaveScreenshot(*window_, std::string("login_layout_") + (r.stored ? r.stored : "none") + (r.ip ? "_ip" : ""));
    // The window is closed and deleted, and the IP source reset, before the next row shows a fresh
    // window.
    window_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    BuildConfig::setSourceForTesting(QString());
  }
}

TEST_F(LoginWindow, SwitchingToPersonalHidesTheFirstFieldAndBackShowsIt) {
  Show();
  ChooseSegment(1);
  EXPECT_FALSE(Field(0)->isVisible());
  EXPECT_FALSE(Child<QFrame>("horizontalLine1")->isVisible());
  // After switching to personal, focus moves to the second field, the first one still shown. Back
  // in a three-field mode, focus returns to the first field.
  EXPECT_EQ(window_->focusWidget(), Field(1));
  ChooseSegment(2);
  EXPECT_TRUE(Field(0)->isVisible());
  EXPECT_TRUE(Child<QFrame>("horizontalLine1")->isVisible());
  EXPECT_EQ(window_->focusWidget(), Field(0));
  ChooseSegment(1);
  ChooseSegment(0);
  EXPECT_TRUE(Field(0)->isVisible());
  // Coming back to company through personal puts the first field at its company position again.
  EXPECT_EQ(YUp(Field(0)), QRectF(39, 146, 200, 22));
}

TEST_F(LoginWindow, ReturnSendsOnlyWhenTheModesFieldsAreFilled) {
  struct Row {
    const char* name;
    int segment;  // -1: IP build
    int field;
    const char* a;
    const char* b;
    const char* c;
    bool sends;
  };
  // The rows trace the rule for Return. Company and IP logins need all three fields. A personal
  // login needs name and password, but Return in its hidden first field never sends. A guest needs
  // name and room number, and the room password may be empty.
  const Row rows[] = {
      {"company, first field, all filled", 0, 0, "acme", "bob", "pw", true},
      {"company, first field, no password", 0, 0, "acme", "bob", "", false},
      {"company, second field, no company", 0, 1, "", "bob", "pw", false},
      {"company, password field, all filled", 0, 2, "acme", "bob", "pw", true},
      {"personal, second field, two filled", 1, 1, "", "bob", "pw", true},
      {"personal, password field, two filled", 1, 2, "", "bob", "pw", true},
      {"personal, first field needs all three", 1, 0, "", "bob", "pw", false},
      {"personal, password field, no name", 1, 2, "", "", "pw", false},
      // A guest's room password is optional, as it is for the Log In
      // button: Enter in any of his fields sends once name and room are in.
      {"anonymous, room number field, all filled", 2, 1, "guest", "102", "rp", true},
      {"anonymous, password field, all filled", 2, 2, "guest", "102", "rp", true},
      {"anonymous, password field, no name", 2, 2, "", "102", "rp", false},
      {"anonymous, first field, no room password", 2, 0, "guest", "101", "", true},
      {"anonymous, room number field, no room password", 2, 1, "guest", "101", "", true},
      {"anonymous, password field, no room password", 2, 2, "guest", "101", "", true},
      {"anonymous, password field, no room number", 2, 2, "guest", "", "", false},
      {"anonymous, room number field, no name", 2, 1, "", "101", "", false},
      {"IP, second field needs all three", -1, 1, "", "bob", "pw", false},
      {"IP, second field, all filled", -1, 1, "127.0.0.1", "bob", "pw", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.segment < 0) IpBuild();
    Show();
    if (r.segment >= 0) ChooseSegment(r.segment);
    Fill(r.a, r.b, r.c);
    const size_t web_before = WebLogins();
    const size_t sdk_before = ctx_.sdk().logins.size();
    // Return goes to the row's field. A login counts as sent if either the web login count or the
    // SDK login list grew.
    QTest::keyClick(Field(r.field), Qt::Key_Return);
    Settle();
    const bool sent = WebLogins() > web_before || ctx_.sdk().logins.size() > sdk_before;
    EXPECT_EQ(sent, r.sends);
    window_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Per row, the delegate and the IP source are reset, since the next row may be in another
    // build.
    ctx_.sdk().delegate = nullptr;
    BuildConfig::setSourceForTesting(QString());
  }
}

// After a sign-up the login window offers the new account: the personal
// mode, its name filled in, the focus in the password field, and a line
// in the interface's language that says the account was made, until
// another mode is chosen.
TEST_F(LoginWindow, ASignedUpAccountIsOfferedInThePersonalMode) {
  struct Row {
    const char* name;
    const char* language;
    const char* loginName;
    const char* says;
  };
  const Row rows[] = {
      {"English, a mobile number", "en-US", "13900000077", "Account created: enter its password to log in"},
      {"Chinese, an e-mail address", "zh-Hans", "new@example.com", "账号已创建：输入密码即可登录"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The row's interface language is set through a LanguageProvider that lives until the end of
    // this iteration.
    const LanguageProvider language(QStringList{QString::fromLatin1(r.language)});
    Show();
    ChooseSegment(0);
    Fill("acme", "bob", "pw");
    auto* says = Child<QLabel>("accountMade");
    ASSERT_NE(says, nullptr);
    EXPECT_FALSE(says->isVisible());
    // The sign-up announcement arrives while the company fields are filled. The window must switch
    // to personal, put the new login name in the second field and clear the password.
    emit ctx_.events().accountRegistered(QString::fromUtf8(r.loginName));
    Settle();
    EXPECT_EQ(window_->logInStyle(), 1);
    EXPECT_EQ(Child<SegmentedControl>("loninType")->selectedSegment(), 1);
    EXPECT_FALSE(Field(0)->isVisible());
    EXPECT_EQ(Field(1)->text().toStdString(), r.loginName);
    EXPECT_TRUE(Field(2)->text().isEmpty());
    EXPECT_EQ(window_->focusWidget(), Field(2));
    EXPECT_TRUE(says->isVisible());
    EXPECT_EQ(says->text().toStdString(), r.says);
    ZvSaveScreenshot(*window_, std::string("login_account_made_") + r.language);
    // The new password and Return log the new account in.
    Field(2)->setText("newpass77");
    // Return in the password field must send exactly one web login for the offered account.
    const size_t before = WebLogins();
    QTest::keyClick(Field(2), Qt::Key_Return);
    Settle();
    EXPECT_EQ(WebLogins(), before + 1);
    // Choosing the company mode hides the "account made" line again.
    ChooseSegment(0);
    EXPECT_FALSE(says->isVisible());
    window_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Automatic login forces Remember on and disables it. Turning automatic login off re-enables
// Remember but leaves it checked and saved as YES.
TEST_F(LoginWindow, TheBoxesWriteTheirSettings) {
  Show();
  auto* remember = Child<QCheckBox>("rememberBtn");
  auto* automatic = Child<QCheckBox>("autoLogInBtn");
  QTest::mouseClick(remember, Qt::LeftButton);
  EXPECT_EQ(ctx_.settings().value(Settings::kRememberState).toStdString(), "YES");
  QTest::mouseClick(remember, Qt::LeftButton);
  EXPECT_EQ(ctx_.settings().value(Settings::kRememberState).toStdString(), "NO");
  QTest::mouseClick(automatic, Qt::LeftButton);
  EXPECT_TRUE(remember->isChecked());
  EXPECT_FALSE(remember->isEnabled());
  EXPECT_EQ(ctx_.settings().value(Settings::kRememberState).toStdString(), "YES");
  EXPECT_EQ(ctx_.settings().value(Settings::kAutoLogInState).toStdString(), "YES");
  QTest::mouseClick(automatic, Qt::LeftButton);
  EXPECT_TRUE(remember->isEnabled());
  EXPECT_TRUE(remember->isChecked());
  EXPECT_EQ(ctx_.settings().value(Settings::kAutoLogInState).toStdString(), "NO");
}

TEST_F(LoginWindow, EachModeRestoresItsOwnRememberedValues) {
  ctx_.settings().setValue(Settings::kCompanyName, "acme");
  ctx_.settings().setValue(Settings::kUserNameInCompany, "carol");
  ctx_.settings().setValue(Settings::kUserName, "paul");
  ctx_.settings().setValue(Settings::kUnknowName, "guest");
  ctx_.settings().setValue(Settings::kUnknowRoomName, "102");
  StorePassword(Settings::kUserPasswordInCompany, "cpw");
  StorePassword(Settings::kUserPassword, "ppw");
  StorePassword(Settings::kUnknowRoomPassword, "rpw");
  Remember("COMPANY", false);
  Show();
  struct Row {
    const char* name;
    int segment;
    const char* a;
    const char* b;
    const char* c;
  };
  const Row rows[] = {
      {"company at the start", -1, "acme", "carol", "cpw"},
      {"personal: the first field is left as it is", 1, "acme", "paul", "ppw"},
      {"anonymous", 2, "guest", "102", "rpw"},
      {"company again", 0, "acme", "carol", "cpw"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.segment >= 0) ChooseSegment(r.segment);
    // Passwords come back from the secret store asynchronously, so each row waits for the password
    // field before checking the rest.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Field(2)->text() == r.c; }));
    EXPECT_EQ(Field(0)->text().toStdString(), r.a);
    EXPECT_EQ(Field(1)->text().toStdString(), r.b);
    EXPECT_EQ(Field(2)->text().toStdString(), r.c);
  }
  EXPECT_EQ(WebLogins(), 0u) << "no automatic login without AutoLogInState";
  EXPECT_TRUE(Child<QCheckBox>("rememberBtn")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>("autoLogInBtn")->isChecked());
}

TEST_F(LoginWindow, TheAutomaticLoginWaitsForThePasswordAndNeedsOne) {
  struct Row {
    const char* name;
    const char* style;
    bool stored;
    bool unavailable;
    std::string login;  // the web login's username; empty: none sent
    bool buttonEnabled;
  };
  // Only the company and personal rows send a login. The company row sends its company and user
  // joined by a bar. After the login has been sent, the personal row expects the button disabled
  // and the company row expects it enabled. The anonymous, no-password and unavailable-store rows
  // expect no request and an enabled button.
  const Row rows[] = {
      {"company", "COMPANY", true, false, "acme|carol", true},
      {"personal", "PERSON", true, false, "paul", false},
      {"anonymous never logs in", "UNKNOW", true, false, "", true},
      {"no password stored", "PERSON", false, false, "", true},
      {"store unavailable", "PERSON", true, true, "", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets its own stores and AppSecrets. The context points at them until the end of the
    // row, when ctx_.secrets() is put back.
    ZVMemorySecretStore fresh;
    UnavailableStore locked;
    IZVSecretStore* store = r.unavailable ? static_cast<IZVSecretStore*>(&locked) : &fresh;
    AppSecrets secrets(*store);
    ctx_.context().secrets = &secrets;
    if (r.stored) {
      // The same secret is stored under all three password keys, so whatever mode the window
      // starts in, it finds one.
      for (const char* key :
           {Settings::kUserPasswordInCompany, Settings::kUserPassword, Settings::kUnknowRoomPassword}) {
        (void)fresh.Write(AppSecrets::StoreKey(key), "s3cret");
      }
    }
    ctx_.settings().setValue(Settings::kCompanyName, "acme");
    ctx_.settings().setValue(Settings::kUserNameInCompany, "carol");
    ctx_.settings().setValue(Settings::kUserName, "paul");
    ctx_.settings().setValue(Settings::kUnknowName, "guest");
    ctx_.settings().setValue(Settings::kUnknowRoomName, "102");
    Remember(r.style, true);
    const size_t before = ctx_.web().Requests().size();
    // Baselines, so only requests and "no password" lines from this row count.
    const size_t no_password = NoPasswordLines();
    Show();
    EXPECT_TRUE(Child<QCheckBox>("autoLogInBtn")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>("rememberBtn")->isEnabled());
    if (r.login.empty()) {
      // The read has ended: with the password in the field, or with the
      // log line that none was found.
      ASSERT_TRUE(QTest::qWaitFor([&] { return Field(2)->text() == "s3cret" || NoPasswordLines() > no_password; }));
      Settle();
      EXPECT_EQ(ctx_.web().Requests().size(), before);
      EXPECT_TRUE(ctx_.sdk().logins.empty());
    } else {
      ASSERT_TRUE(QTest::qWaitFor([&] { return ctx_.web().Requests().size() > before; }));
      const auto request = ctx_.web().Requests().back();
      EXPECT_EQ(request.cmd, 5);
      // The login text must carry the remembered user and the restored password.
      EXPECT_NE(request.text.find("username=" + r.login), std::string::npos) << request.text;
      EXPECT_NE(request.text.find("password=s3cret"), std::string::npos) << request.text;
      EXPECT_EQ(Field(2)->text().toStdString(), "s3cret");
    }
    EXPECT_EQ(Child<BRButton>("logInBtn")->isEnabled(), r.buttonEnabled);
    // The fields are filled whatever became of the password.
    EXPECT_FALSE(Field(1)->text().isEmpty());
    window_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ctx_.context().secrets = &ctx_.secrets();
  }
}

TEST_F(LoginWindow, TheDesktopKeyringRestoresThePasswordAndTheAutomaticLoginSendsIt) {
  ZV_NEED_SESSION_BUS();
  // A real keyring store holds the personal password before the window shows. It is removed at the
  // end, so the keyring keeps nothing from the test.
  QtKeychainSecretStore keyring;
  ASSERT_EQ(keyring.Write(AppSecrets::StoreKey(Settings::kUserPassword), "k-secret"), ZVSecretStatus::kOk);
  AppSecrets secrets(keyring);
  ctx_.context().secrets = &secrets;
  ctx_.settings().setValue(Settings::kUserName, "paul");
  Remember("PERSON", true);
  Show();
  ASSERT_TRUE(QTest::qWaitFor([this] { return WebLogins() > 0; }));
  EXPECT_EQ(Field(1)->text().toStdString(), "paul");
  EXPECT_EQ(Field(2)->text().toStdString(), "k-secret");
  // The restored name and password appear in the request as adjacent username and password
  // parameters.
  EXPECT_NE(ctx_.web().Requests().back().text.find("username=paul&password=k-secret"), std::string::npos);
  window_->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ctx_.context().secrets = &ctx_.secrets();
  EXPECT_EQ(keyring.Remove(AppSecrets::StoreKey(Settings::kUserPassword)), ZVSecretStatus::kOk);
}

TEST_F(LoginWindow, ACompletedLoginTouchesOnlyItsModesKeysAndNoPasswordReachesTheFile) {
  // Personal values remembered from before; the company login completes.
  ctx_.settings().setValue(Settings::kUserName, "paul");
  StorePassword(Settings::kUserPassword, "ppw");
  Remember("COMPANY", false);
  // Scripted web answers, each keyed by a command number, let the company login and the lists that
  // follow it complete without a server.
  ctx_.web().Script(5, {0, R"({"return":"200","loginInfo":{"userId":42,"mphone":"138"}})"});
  ctx_.web().Script(23, {0, R"({"return":"200","roomInfo":[]})"});
  ctx_.web().Script(24, {0, R"({"return":"200","roomInfo":[]})"});
  ctx_.web().Script(40, {0, R"({"return":"200","deptInfoList":[]})"});
  Show();
  Fill("acme", "carol", "c-secret");
  ClickLogIn();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !handovers_.empty(); }));
  EXPECT_TRUE(QTest::qWaitFor([this] { return window_.isNull(); })) << "the login window closes";
  // The company password reaches the secret store after the hand-over, so the test waits for it.
  ASSERT_TRUE(QTest::qWaitFor([this] {
    return ctx_.store().Read(AppSecrets::StoreKey(Settings::kUserPasswordInCompany)).secret == "c-secret";
  }));
  EXPECT_EQ(ctx_.settings().value(Settings::kCompanyName).toStdString(), "acme");
  EXPECT_EQ(ctx_.settings().value(Settings::kUserNameInCompany).toStdString(), "carol");
  EXPECT_EQ(ctx_.settings().value(Settings::kLogInStyle).toStdString(), "COMPANY");
  EXPECT_EQ(ctx_.settings().value(Settings::kRememberState).toStdString(), "YES");
  EXPECT_FALSE(ctx_.settings().contains(Settings::kAutoLogInState)) << "removed when it is not YES";
  // The personal values stay.
  EXPECT_EQ(ctx_.settings().value(Settings::kUserName).toStdString(), "paul");
  EXPECT_EQ(ctx_.store().Read(AppSecrets::StoreKey(Settings::kUserPassword)).secret, "ppw");
  // The settings file gets the user name but neither password. Passwords live only in the secret
  // store.
  std::ifstream file(ctx_.settings().path().toStdString());
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("carol"), std::string::npos);
  EXPECT_EQ(text.find("c-secret"), std::string::npos);
  EXPECT_EQ(text.find("ppw"), std::string::npos);
}

// Remember was never set, so a completed personal login removes the personal keys and the personal
// password, and leaves another mode's keys as they are.
TEST_F(LoginWindow, WithRememberOffACompletedLoginForgetsThatModesValues) {
  ctx_.settings().setValue(Settings::kUserName, "paul");
  ctx_.settings().setValue(Settings::kCompanyName, "acme");
  StorePassword(Settings::kUserPassword, "ppw");
  ctx_.settings().setValue(Settings::kLogInStyle, "PERSON");
  // Here "return" is a number and userId a string. The login still reaches the hand-over.
  ctx_.web().Script(5, {0, R"({"return":200,"loginInfo":{"userId":"43"}})"});
  ctx_.web().Script(23, {0, R"({"return":"200","roomInfo":[]})"});
  ctx_.web().Script(24, {0, R"({"return":"200","roomInfo":[]})"});
  ctx_.web().Script(20, {0, R"({"return":"200","contacts":[]})"});
  Show();
  Fill("", "paul", "ppw2");
  ClickLogIn();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !handovers_.empty(); }));
  ASSERT_TRUE(QTest::qWaitFor([this] {
    // Removing the password is asynchronous, so the test waits until the store reports kNotFound.
    return ctx_.store().Read(AppSecrets::StoreKey(Settings::kUserPassword)).status == ZVSecretStatus::kNotFound;
  }));
  EXPECT_FALSE(ctx_.settings().contains(Settings::kUserName));
  EXPECT_FALSE(ctx_.settings().contains(Settings::kRememberState));
  EXPECT_EQ(ctx_.settings().value(Settings::kCompanyName).toStdString(), "acme") << "another mode's key stays";
  EXPECT_EQ(handovers_[0].logInStyle, 1);
}

// ---- The login by server address (IP build) ----

ZVSDK_Room Room(uint32_t id, const char* gb18030Name, const char* password) {
  // Builds one SDK room record. The name is copied at most one byte short of its field, and the
  // password's bytes are copied without their terminator.
  ZVSDK_Room room;
  room.pRoom.dwRoomID = id;
  std::strncpy(room.pRoom.szRoomName, gb18030Name, sizeof room.pRoom.szRoomName - 1);
  std::memcpy(room.pRoom.szPassword, password, std::strlen(password));
  return room;
}

TEST_F(LoginWindow, IpLoginSendsTheFieldsSoTheCoreReadsThemBackUnchanged) {
  IpBuild();
  Show();
  // Every field holds characters that separate or escape parameters ('&', '=', '%'). Parsing the
  // text back proves they did not split into extra parameters such as a second UserName.
  Fill("127.0.0.1", "bob&UserName=eve", "p%w=1&Password=x");
  ClickLogIn();
  ASSERT_EQ(ctx_.sdk().logins.size(), 1u);
  // The recorded call shows the login was sent with the server's UTF-8 flag off.
  EXPECT_EQ(ctx_.sdk().calls, (std::vector<std::string>{"LoginServer(ServerUTF8=NO)"}));
  EXPECT_EQ(ctx_.sdk().delegate, &ctx_.delegate());
  const std::string& text = ctx_.sdk().logins[0];
  EXPECT_NE(text.find("&serverUTF8=0&NameEncType=2"), std::string::npos) << text;
  const std::optional<Stored> got = ParseBack(text);
  ASSERT_TRUE(got.has_value()) << text;
  EXPECT_EQ(got->server, "127.0.0.1");
  EXPECT_EQ(got->user_name, "bob&UserName=eve");
  EXPECT_EQ(got->password, "p%w=1&Password=x");
  // While the login is under way the button stays disabled.
  EXPECT_FALSE(Child<BRButton>("logInBtn")->isEnabled());
  EXPECT_TRUE(log_.Contains("walalala:::"));
  // No log line holds the password in its encoded form, where '%' becomes "%25".
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find("p%25w"), std::string::npos) << line;
  EXPECT_EQ(WebLogins(), 0u);
}

TEST_F(LoginWindow, IpLoginWithEmptyFieldsIsSentAndARefusedStartShowsTheAlert) {
  IpBuild();
  Show();
  ClickLogIn();
  ASSERT_EQ(ctx_.sdk().logins.size(), 1u);
  // Empty fields still produce a complete login string, with each value empty.
  EXPECT_EQ(ctx_.sdk().logins[0], "SrvIP=&UserName=&Password=&serverUTF8=0&NameEncType=2");
  window_->logInAlertSelector();
  // The next login start is made to fail, which must raise the "Can not link server" alert and
  // keep the button disabled until the alert is dismissed.
  ctx_.sdk().login_result = false;
  ClickLogIn();
  QMessageBox* alert = WaitAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->informativeText().toStdString(), "Can not link server");
  EXPECT_FALSE(Child<BRButton>("logInBtn")->isEnabled());
  Dismiss(alert);
  EXPECT_TRUE(Child<BRButton>("logInBtn")->isEnabled());
}

TEST_F(LoginWindow, TheRoomListIsListedOnceAndHandedToTheMainWindow) {
  IpBuild();
  Show();
  Fill("127.0.0.1", "bob", "pw");
  ClickLogIn();
  // "大厅" in GB 18030.
  ctx_.sdk().rooms = {Room(101, "\xB4\xF3\xCC\xFC", "rp1"), Room(0xFFFFFFFEu, "Board", "")};
  // Two room lists give two hand-overs. The last one holds two rooms, not four, because a later
  // list replaces the earlier one.
  window_->OnRoomList();
  window_->OnRoomList();
  ASSERT_EQ(handovers_.size(), 2u);
  const MainWindowHandover& h = handovers_.back();
  ASSERT_EQ(h.joinInfoArray.size(), 2) << "a second list replaces the first";
  const QVariantMap first = h.joinInfoArray[0].toMap();
  EXPECT_EQ(first.value("roomName").toString(), QString::fromUtf8("大厅"));
  EXPECT_EQ(first.value("roomSubject").toString(), QString::fromUtf8("大厅"));
  EXPECT_EQ(first.value("roomId").toString().toStdString(), "101");
  EXPECT_EQ(first.value("roomPass").toString().toStdString(), "rp1");
  EXPECT_EQ(first.value("isPermRoom").toString().toStdString(), "0");
  EXPECT_EQ(first.value("startTime").toString().toStdString(), "");
  // The room id 0xFFFFFFFE is expected back as "-2", its value read as a signed 32-bit number.
  EXPECT_EQ(h.joinInfoArray[1].toMap().value("roomId").toString().toStdString(), "-2");
  EXPECT_EQ(h.isThereIP.toStdString(), "YES");
  EXPECT_EQ(h.userUrlByIP.toStdString(), "127.0.0.1");
  EXPECT_EQ(h.userNameByIP.toStdString(), "bob");
  EXPECT_EQ(h.userPassByIP.toStdString(), "pw");
  // A server-address login hands over no hosted rooms, only the joinable list and its own server,
  // name and password.
  EXPECT_TRUE(h.hostInfoArray.isEmpty());
  EXPECT_TRUE(QTest::qWaitFor([this] { return window_.isNull(); }));
}

TEST_F(LoginWindow, MasterLoginErrorsShowTheirTexts) {
  IpBuild();
  Show();
  struct Row {
    int32_t code;
    const char* text;  // null: no alert
  };
  // Code 0 raises no alert. Every other code maps to its own text, and unlisted codes such as -3
  // fall back to "Unknow Error".
  const Row rows[] = {{0, nullptr},
                      {1, "Incorrect username or password"},
                      {11, "Meetingroom can not be used"},
                      {21, "Max Rooms"},
                      {22, "busy"},
                      {25, "maybe two side all set be"},
                      {26, "Unknow Error"},
                      {255, "error"},
                      {1000, "Can not link server"},
                      {1100, "The name is too long for this server"},
                      {-3, "Unknow Error"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    window_->OnLoginError(r.code);
    Settle();
    if (r.text == nullptr) {
      EXPECT_EQ(window_->alertSheet(), nullptr);
      continue;
    }
    QMessageBox* alert = WaitAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text().toStdString(), "Log in Failed");
    EXPECT_EQ(alert->informativeText().toStdString(), r.text);
    EXPECT_EQ(alert->property("imageName").toString(), QString::fromUtf8("关闭 正常"));
    // Titled with the program's name, not left untitled.
    EXPECT_EQ(alert->windowTitle().toStdString(), "zvmeeting");
    if (r.code == 11) ZvSaveScreenshot(*alert, "login_alert");
    Dismiss(alert);
  }
}

TEST_F(LoginWindow, IpAutomaticLoginSendsOnlyTheSdkLogin) {
  IpBuild();
  // The server-address build keeps its server, user and password under the company keys.
  ctx_.settings().setValue(Settings::kCompanyName, "127.0.0.1");
  ctx_.settings().setValue(Settings::kUserNameInCompany, "bob");
  StorePassword(Settings::kUserPasswordInCompany, "pw");
  Remember(nullptr, true);
  Show();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !ctx_.sdk().logins.empty(); }));
  // Unlike the manual server-address login, the automatic one sends no NameEncType parameter, and
  // its call is recorded without the UTF-8 note.
  EXPECT_EQ(ctx_.sdk().logins[0], "SrvIP=127.0.0.1&UserName=bob&Password=pw&serverUTF8=0");
  EXPECT_EQ(ctx_.sdk().calls, (std::vector<std::string>{"LoginServer"}));
  EXPECT_FALSE(Child<BRButton>("logInBtn")->isEnabled());
  Settle();
  EXPECT_EQ(WebLogins(), 0u) << "no web login with the server's credentials";
}

// ---- The guest login ----

TEST_F(LoginWindow, AGuestNameWithAForbiddenCharacterOrAnEmptyFieldIsRefused) {
  struct Row {
    const char* name;
    const char* a;
    const char* b;
    const char* c;
    const char* text;  // null: sent
  };
  // The forbidden-character check runs before the empty-field check: the "at" row has an empty
  // room number but gets the character message. '!' itself is accepted.
  const Row rows[] = {
      {"bar", "a|b", "102", "rp", "User name or password can not contain ! # @"},
      {"hash", "a#b", "102", "rp", "User name or password can not contain ! # @"},
      {"at, and an empty field: the character check comes first", "a@b", "", "rp",
       "User name or password can not contain ! # @"},
      {"empty room number", "guest", "", "rp", "User name or password can not be empty"},
      {"empty name", "", "102", "rp", "User name or password can not be empty"},
      // The last row: a login sent leaves the button disabled.
      {"an exclamation mark and an empty room password (the room may have none) are accepted", "hi!", "101", "",
       nullptr},
  };
  // The room-join factory returns nullptr, so an accepted guest login opens no window.
  ctx_.windows().login = [](const LoginHandOver&) -> QWidget* { return nullptr; };
  Show();
  ChooseSegment(2);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fill(r.a, r.b, r.c);
    const size_t before = ctx_.sdk().logins.size();
    ClickLogIn();
    if (r.text == nullptr) {
      EXPECT_EQ(ctx_.sdk().logins.size(), before + 1);
      continue;
    }
    QMessageBox* alert = WaitAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText().toStdString(), r.text);
    // A refused guest login sends nothing and leaves the button enabled.
    EXPECT_EQ(ctx_.sdk().logins.size(), before);
    EXPECT_TRUE(Child<BRButton>("logInBtn")->isEnabled());
    Dismiss(alert);
  }
}

TEST_F(LoginWindow, AGuestLoginOpensTheRoomJoinWindowAndFollowsItsEnd) {
  std::vector<std::string> order;
  QPointer<QWidget> join;
  // The factory records how many SDK logins had been sent when it ran. The expected "after 1
  // login" proves the SDK login goes out before the room-join window is made.
  ctx_.windows().login = [&](const LoginHandOver&) -> QWidget* {
    order.push_back("login window, after " + std::to_string(ctx_.sdk().logins.size()) + " login");
    auto* w = new QWidget;
    w->setObjectName("roomJoin");
    w->setAttribute(Qt::WA_DeleteOnClose);
    join = w;
    return w;
  };
  Remember(nullptr, false);
  Show();
  ChooseSegment(2);
  Fill("guest & co", "102", "r&Classpwd=x");
  ClickLogIn();
  ASSERT_EQ(ctx_.sdk().logins.size(), 1u);
  const std::string& text = ctx_.sdk().logins[0];
  // rfind from position 0 checks that the login string starts with the master list followed by
  // AnonymousUser=1.
  EXPECT_EQ(text.rfind("SrvIP=m1.example.net&MasterIP_0=m2.example.net&MasterIP_1=m3.example.net&AnonymousUser=1&", 0),
            0u)
      << text;
  EXPECT_EQ(order, (std::vector<std::string>{"login window, after 1 login"}));
  ASSERT_FALSE(join.isNull());
  EXPECT_TRUE(join->isVisible());
  EXPECT_EQ(ctx_.settings().value(Settings::kLogInStyle).toStdString(), "UNKNOW");
  EXPECT_FALSE(Child<BRButton>("logInBtn")->isEnabled());
  // The room password's '&', encoded as "%26", never shows up in the log.
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find("r%26Classpwd"), std::string::npos) << line;

  // The room refused: the button comes back.
  emit ctx_.events().loginRoomFail();
  EXPECT_TRUE(Child<BRButton>("logInBtn")->isEnabled());

  // A second try that enters the room: the values are remembered and the
  // window closes.
  ClickLogIn();
  // The second try succeeds. Only then are the guest's name, room and room password remembered and
  // the window closed.
  emit ctx_.events().loginRoomOK();
  EXPECT_TRUE(QTest::qWaitFor([this] { return window_.isNull(); }));
  EXPECT_TRUE(handovers_.empty()) << "a guest does not open the main window";
  EXPECT_EQ(ctx_.settings().value(Settings::kUnknowName).toStdString(), "guest & co");
  EXPECT_EQ(ctx_.settings().value(Settings::kUnknowRoomName).toStdString(), "102");
  EXPECT_TRUE(QTest::qWaitFor([this] {
    return ctx_.store().Read(AppSecrets::StoreKey(Settings::kUnknowRoomPassword)).secret == "r&Classpwd=x";
  }));
}

// A guest whose name the server's name field cannot carry whole is sent
// shortened, between whole symbols: never a lone letter of a flag, an emoji
// without the rest of its sequence or a letter without its accent.  The
// join goes on, and the login window, which closes when the room opens,
// shows no notice of its own: the room window tells it (the join service
// keeps the name seen for it).
TEST_F(LoginWindow, AGuestNameTooLongIsSentShortenedBetweenWholeSymbols) {
  struct Row {
    const char* name;
    std::string guest;
    bool server_utf8;
    std::string sent;  // the name the login string carries
  };
  // a27 is 27 bytes, so a27 plus "1234" is 31 bytes and passes whole, while a27 plus "12345" is 32
  // and loses its last byte. Each CJK character is three bytes in UTF-8: ten fill 30 bytes, an
  // eleventh would reach 33, so ten are sent. A UTF-8 server gets the name whole.
  const std::string a27 = "abcdefghijklmnopqrstuvwxyz0";
  const Row rows[] = {
      {"15 CJK characters, 32-byte fields", "一二三四五六七八九十甲乙丙丁戊", false, "一二三四五六七八九十"},
      {"15 CJK characters, UTF-8 server", "一二三四五六七八九十甲乙丙丁戊", true, "一二三四五六七八九十甲乙丙丁戊"},
      {"31 ASCII bytes", a27 + "1234", false, a27 + "1234"},
      {"32 ASCII bytes", a27 + "12345", false, a27 + "1234"},
      {"emoji across byte 31", a27 + "1\xF0\x9F\x98\x80", false, a27 + "1"},
      {"flag across byte 31: its two letters go together", a27 + "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3", false, a27},
      {"flag ending at byte 35, UTF-8 server", a27 + "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3", true,
       a27 + "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3"},
      {"e with its combining accent across byte 31", a27 + "123e\xCC\x81", false, a27 + "123"},
      {"family emoji joined by ZWJ across byte 31",
       std::string(20, 'f') + "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", false,
       std::string(20, 'f')},
  };
  ctx_.windows().login = [](const LoginHandOver&) -> QWidget* { return nullptr; };
  Show();
  ChooseSegment(2);
  size_t sent = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Set per row, so the same kind of name can be checked against both the 31-byte limit and the
    // UTF-8 server.
    ctx_.sdk().server_utf8 = r.server_utf8;
    Fill(r.guest.c_str(), "102", "rp");
    ClickLogIn();
    ASSERT_EQ(ctx_.sdk().logins.size(), ++sent) << "the join goes on";
    const std::optional<Stored> got = ParseBack(ctx_.sdk().logins.back());
    ASSERT_TRUE(got.has_value()) << ctx_.sdk().logins.back();
    EXPECT_EQ(got->user_name, r.sent);
    // The join service keeps the shortened name only when a cut happened, for the room window to
    // show.
    const std::optional<QString>& seen = AppContext::current().join->shortenedName();
    if (r.sent == r.guest) {
      EXPECT_FALSE(seen.has_value());
    } else {
      ASSERT_TRUE(seen.has_value());
      EXPECT_EQ(seen->toStdString(), r.sent);
    }
    EXPECT_EQ(window_->findChild<QMessageBox*>(), nullptr) << "a notice on the window that closes";
    // Each row's join is refused, so the button is enabled again for the next row's click.
    emit ctx_.events().loginRoomFail();
  }
}

TEST_F(LoginWindow, AGuestJoinThatCannotBeSentIsRefusedWith1000) {
  // With no master servers the guest join cannot be sent. The room-join window is never opened,
  // and the shared controller shows the refusal for code 1000.
  ctx_.sdk().masters.clear();
  int opened = 0;
  ctx_.windows().login = [&](const LoginHandOver&) -> QWidget* {
    ++opened;
    return nullptr;
  };
  Show();
  ChooseSegment(2);
  Fill("guest", "102", "rp");
  ClickLogIn();
  EXPECT_EQ(opened, 0);
  ZVLogViewController& shared = ZVLogViewController::getCurrentMeetingSDK();
  ASSERT_NE(shared.refusalSheet(), nullptr);
  EXPECT_EQ(shared.refusalSheet()->informativeText(), JoinService::refusalText(1000));
  EXPECT_FALSE(Child<BRButton>("logInBtn")->isEnabled());
  // Dismissing the refusal is what reports the failure back to the login window and re-enables its
  // button.
  shared.refusalSheet()->buttons().front()->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Child<BRButton>("logInBtn")->isEnabled()) << "the refusal's end reports the failure";
}

TEST_F(LoginWindow, TheDrawerIsMadeOnEachShowAndHoldsTheContent) {
  ctx_.windows().registerAccount = nullptr;
  ctx_.windows().findBackPassword = nullptr;
  Show();
  BRDrawer* first = window_->drawer();
  ASSERT_NE(first, nullptr);
  // The drawer is 280 by 100, opens from the bottom edge and belongs to the login window.
  EXPECT_EQ(first->contentSize(), QSizeF(280, 100));
  EXPECT_EQ(first->preferredEdge(), static_cast<std::uint64_t>(BRDrawer::kBottomEdge));
  EXPECT_EQ(first->parentWindow(), window_.data());
  QWidget* content = first->contentView();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->objectName().toStdString(), "content");
  window_->hide();
  window_->show();
  ASSERT_NE(window_->drawer(), nullptr);
  // Hiding and showing the window builds a new drawer around the same content view.
  EXPECT_EQ(window_->drawer()->contentView(), content) << "the same content in the new drawer";
  // Without the account windows the buttons are hidden.
  EXPECT_TRUE(content->findChild<QWidget*>("registerBtn")->isHidden());
  EXPECT_TRUE(content->findChild<QWidget*>("forgetPassword")->isHidden());
  // toggleBottom opens the drawer. Its state changes only after events run, so the test waits for
  // kOpen.
  window_->toggleBottom();
  EXPECT_TRUE(QTest::qWaitFor([this] { return window_->drawer()->state() == BRDrawer::kOpen; }));
}

}  // namespace
