// The login window ("log in"): the initial window of the application and
// the one a user switch opens again.  Four ways to sign in: a company user
// and a personal user through the web API (WebLoginFlow), a guest of one
// room through the application context's join service (JoinService), and,
// in an IP build, a direct login to a server address whose answers this
// window takes.
//
// The mode control and the four field layouts, the Return keys, the
// remember and automatic-login boxes with the values they restore (names
// from the settings, passwords from the secret store), the login alert,
// the bottom drawer, the Help menu, and the account a sign-up made.  A completed login hands the user's
// lists to the main window through the factory's "logIn" segue and closes.
//
// GUI thread only; an application context must be installed while the
// window lives.  The SDK's answers arrive as AppEvents signals on the GUI
// thread; web answers reach it through the flow's router.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/HandOver.h"
#include "sdk/facade/dARazaravARA.h"

class BRButton;
class BRDrawer;
class BottomDrawer;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenuBar;
class QMessageBox;
class QPushButton;
class SegmentedControl;
class WebLoginFlow;

class ViewController : public QWidget {
  Q_OBJECT

 public:
  // The content's fixed size; the layouts' frames are y-up in it.
  static constexpr int kContentWidth = 280;
  static constexpr int kContentHeight = 380;

  explicit ViewController(QWidget* parent = nullptr);
  ~ViewController() override;

  // The storyboard's actions.
  void chooseLoginType();
  void companynameEnter();
  void usernameEnter();
  void enter();
  void sendNameAndPassword();
  void rememberPassword();
  void autoLogIn();
  void toggleBottom();
  // A sign-up made this account: the personal mode with the name filled
  // in, the focus in the password field, and a line that says so.
  void accountRegistered(const QString& loginName);

  // The alert "Log in Failed" with the text, a sheet on this window; its
  // end enables the login button.  One at a time: a second text replaces
  // the first.
  void logInAleartWithInfo(const QString& text);
  void logInAlertSelector();
  void loginSuc();
  void initLogInBtn(const QString& text);

  // IP build: the master's answers to the direct login, taken from its
  // start until the main window opens.
  void OnLoginError(int32_t code);
  void OnRoomList();

  // The text of a master login error; empty for 0.
  static QString loginErrorText(int32_t code);

  // 0 company (also in the IP mode), 1 personal, 2 anonymous.
  int logInStyle() const { return logInStyle_; }
  QMessageBox* alertSheet() const { return alert_; }
  BRDrawer* drawer() const { return drawer_.get(); }
  // The room-join window an anonymous login opened, while it is open.
  QWidget* windowController() const { return windowController_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  enum class Layout { kCompany, kPersonal, kAnonymous, kIP };

  void buildControls();
  bool ipBuild() const;
  enum class Restore { kNo, kYes };
  void applyLayout(Layout layout, Restore restore = Restore::kYes);
  void restoreRemembered(Layout layout);
  void startAutomaticLogin(Layout layout);
  void webLogin(int mode, const QString& loginName, const QString& password);
  void ipLogin();
  void ipAutomaticLogin();
  void anonymousLogin();
  // Segue "logIn", then the window closes.
  void performLogIn(MainWindowHandover handover);
  // Writes or forgets the mode's remembered values as "rememberState" says
  // (passwords to the secret store), then "rememberState" and
  // "AutoLogInState", and syncs.
  void storeRemembered(int mode);
  bool allFilled() const;
  bool lastTwoFilled() const;
  // Whether Enter sends: the fields the Log In button's login needs are
  // filled (a guest's room password is optional, as for the button).
  bool enterSends() const;
  void makeDrawer();

  QMenuBar* menuBar_ = nullptr;
  QWidget* contentView_ = nullptr;
  SegmentedControl* loninType_ = nullptr;
  QLineEdit* companyname_ = nullptr;
  QLineEdit* username_ = nullptr;
  QLineEdit* userpassword_ = nullptr;
  QFrame* horizontalLine1_ = nullptr;
  QFrame* horizontalLine2_ = nullptr;
  QFrame* horizontalLine3_ = nullptr;
  BRButton* logInBtn_ = nullptr;
  QCheckBox* rememberBtn_ = nullptr;
  QCheckBox* autoLogInBtn_ = nullptr;
  QPushButton* forgetPassword_ = nullptr;
  QPushButton* registerBtn_ = nullptr;
  QPushButton* toggleButton_ = nullptr;
  BottomDrawer* content_ = nullptr;
  QLabel* bundleVersion_ = nullptr;
  // "accountMade": shown after a sign-up until another mode is chosen.
  QLabel* accountMade_ = nullptr;

  int logInStyle_ = 0;
  QString isThereIP_;
  std::unique_ptr<BRDrawer> drawer_;
  QPointer<QMessageBox> alert_;
  QPointer<QWidget> windowController_;
  // An anonymous login is waiting for its room: its values are remembered
  // when the room is entered.
  bool anonymousPending_ = false;
  // A login by server address was sent: the SDK's answers are this
  // window's.
  bool ipPending_ = false;
  // Restores started by an earlier layout answer into nothing.
  uint64_t restoreGeneration_ = 0;
  // IP build: the master's room list, and the entries made from it.
  std::vector<ZVSDK_Room> hostRooms_;
  QVariantList joinInfoArray_;
  std::unique_ptr<WebLoginFlow> flow_;
};
