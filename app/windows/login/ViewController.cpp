/*
 * Runs the login window. A mode control chooses company, personal or anonymous login, or a
 * server-address build shows only the IP layout, and applyLayout places the three fields from
 * kLayouts and restores remembered values. Company and personal logins go through WebLoginFlow,
 * whose success calls performLogIn. The anonymous login goes through the join service, whose room
 * result arrives as AppEvents. The server-address login goes through the SDK, whose answers count
 * only while ipPending_ is set. performLogIn stores or wipes the remembered values, opens the main
 * window from the window factory and closes this one; failures share a single alert whose
 * dismissal enables Log In again.
 */
#include "app/windows/login/ViewController.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/AppLog.h"
#include "app/AppSecrets.h"
#include "app/AppText.h"
#include "app/BuildConfig.h"
#include "app/ISdk.h"
#include "app/JoinRefusals.h"
#include "app/JoinService.h"
#include "app/SdkWindowMark.h"
#include "app/Settings.h"
#include "app/ShareUserInfo.h"
#include "app/TextCodec.h"
#include "app/WindowFactory.h"
#include "app/ZVLogViewController.h"
#include "app/model/WebLoginFlow.h"
#include "app/widgets/BRButton.h"
#include "app/widgets/BRDrawer.h"
#include "app/widgets/BottomDrawer.h"
#include "app/widgets/SegmentedControl.h"
#include "app/widgets/WindowKeys.h"
#include "app/widgets/YUpGeometry.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/ZVLoginString.h"

#ifndef ZV_APP_VERSION
// The text the version label shows when the build defines no version.
#define ZV_APP_VERSION "0"
#endif

namespace {

// The text the settings and the build configuration use for a set flag.
constexpr const char* kYes = "YES";
// The mode numbers are also the control's segment indices and the values of logInStyle_.
constexpr int kCompanyMode = 0;
constexpr int kPersonalMode = 1;
constexpr int kAnonymousMode = 2;
// The master login error whose text says the server could not be reached.
constexpr int32_t kCannotLink = kZVAppCannotLink;

// One layout of the three fields: y-up frames in the 280 x 380 content,
// the underlines, the placeholders and what it sets of the mode.
struct FieldLayout {
  // When false the first field and its underline are hidden, as in the personal layout.
  bool firstShown;
  QRectF first, second, password;
  QRectF line1, line2, line3;
  const char* placeholders[3];
  // An empty value leaves the current mode unchanged, so the IP layout keeps whatever logInStyle_
  // held.
  std::optional<int> logInStyle;
  // Company login sets 1 and personal login 0.
  std::optional<uint8_t> comOrPer;
};

// Indexed by ViewController::Layout: company, personal, anonymous, IP.
const FieldLayout kLayouts[] = {
    {true,
     {39, 146, 200, 22},
     {39, 115, 200, 22},
     {39, 84, 200, 22},
     {39, 145, 200, 1},
     {39, 114, 200, 1},
     {39, 83, 200, 1},
     {"Companyname", "Username", "Password"},
     0,
     1},
    {false,
     {},
     {39, 145, 200, 22},
     {39, 94, 200, 22},
     {},
     {39, 144, 200, 1},
     {39, 93, 200, 1},
     {"Companyname", "Username", "Password"},
     1,
     0},
    {true,
     {39, 146, 200, 22},
     {39, 115, 200, 22},
     {39, 84, 200, 22},
     {39, 145, 200, 1},
     {39, 114, 200, 1},
     {39, 83, 200, 1},
     {"Anonymous Name", "Room Number", "Room Password"},
     2,
     std::nullopt},
    {true,
     {39, 146, 200, 22},
     {39, 115, 200, 22},
     {39, 84, 200, 22},
     {39, 145, 200, 1},
     {39, 114, 200, 1},
     {39, 83, 200, 1},
     {"IP", "Phone Number/Username companyname", "Password"},
     std::nullopt,
     std::nullopt},
};

// The remembered values of a mode: the first and second fields' keys (null:
// not remembered) and the password's key in the secret store.
struct RememberedKeys {
  // A null first key means the mode has no remembered first field: the personal mode hides it.
  const char* first;
  const char* second;
  const char* password;
};

// Any mode other than company and personal gets the anonymous keys; storeRemembered lets only the
// three modes through.
RememberedKeys KeysForMode(int mode) {
  switch (mode) {
    case kCompanyMode:
      return {Settings::kCompanyName, Settings::kUserNameInCompany, Settings::kUserPasswordInCompany};
    case kPersonalMode:
      return {nullptr, Settings::kUserName, Settings::kUserPassword};
    default:
      return {Settings::kUnknowName, Settings::kUnknowRoomName, Settings::kUnknowRoomPassword};
  }
}

// A fixed-size text field of a room record, up to its first zero byte.
QString RecordText(const void* field, size_t size) {
  const char* bytes = static_cast<const char*>(field);
  // Reads up to the first zero byte, or the whole field when it has none, and decodes the bytes as
  // GB18030.
  const size_t length = static_cast<size_t>(std::find(bytes, bytes + size, '\0') - bytes);
  return ZVApp_FromGB18030(QByteArrayView(bytes, static_cast<qsizetype>(length)));
}

// Adds a typed value as UTF-8; the copy is wiped (it can be a password).
void AddTyped(ZVLoginString& text, const char* name, const QString& value) {
  QByteArray utf8 = value.toUtf8();
  text.Add(name, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
  std::fill(utf8.begin(), utf8.end(), '\0');
}

QLineEdit* MakeField(QWidget* parent, const char* name) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setFrame(false);
  // Transparent fields over the blue content, with white text.
  field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; }"));
  return field;
}

QFrame* MakeLine(QWidget* parent, const char* name) {
  auto* line = new QFrame(parent);
  line->setObjectName(name);
  line->setFrameShape(QFrame::NoFrame);
  line->setAutoFillBackground(true);
  line->setStyleSheet(QStringLiteral("QFrame { background: rgba(255, 255, 255, 170); }"));
  return line;
}

// Turns a y-up frame within the content's 280 x 380 area into the widget's y-down rectangle.
QRect ContentRect(const QRectF& yUp) {
  return YUpGeometry(QRect(0, 0, ViewController::kContentWidth, ViewController::kContentHeight)).toQtRect(yUp);
}

}  // namespace

ViewController::ViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("ViewController");
  setWindowTitle(CodeText("Log In"));
  buildControls();

  // The notifications, for the window's whole life.
  AppEvents* events = AppContext::current().events;
  // The anonymous values are stored only when the room is entered, because anonymousLogin sets
  // anonymousPending_ just before waiting.
  connect(events, &AppEvents::loginRoomOK, this, [this] {
    if (anonymousPending_) {
      anonymousPending_ = false;
      storeRemembered(kAnonymousMode);
    }
    loginSuc();
  });
  // A refused room clears the pending flag, so nothing is stored, and enables Log In.
  connect(events, &AppEvents::loginRoomFail, this, [this] {
    anonymousPending_ = false;
    logInAlertSelector();
  });
  connect(events, &AppEvents::OnLoginError, this, [this](int32_t code) {
    // SDK answers count only while a server-address login is pending; after performLogIn they
    // belong to the main window.
    if (ipPending_) OnLoginError(code);
  });
  connect(events, &AppEvents::OnRoomList, this, [this] {
    if (ipPending_) OnRoomList();
  });
  connect(events, &AppEvents::accountRegistered, this, &ViewController::accountRegistered);
  markSdkWindow(*this);

  // Flow failures become alert texts, and a successful flow hands the main window's data to
  // performLogIn.
  flow_ = std::make_unique<WebLoginFlow>(
      *AppContext::current().webApi, [this](const char* text) { logInAleartWithInfo(CodeText(text)); },
      [this](MainWindowHandover handover) { performLogIn(std::move(handover)); });

  // The English image flag is set with the texts' language at start
  // (LanguageProvider), before any window.
  // The window's place: origin (770, 350) y-up, size unchanged.
  adjustSize();
  // The window's y-up origin (770, 350) on the primary screen, turned into a Qt top-left.
  const QRect frame = YUpGeometry::primary().toQtRect(QRectF(770, 350, width(), height()));
  move(frame.topLeft());
}

ViewController::~ViewController() {
  // Disconnected first so that the alert closing while this window is destroyed does not call
  // logInAlertSelector.
  if (alert_) alert_->disconnect(this);
  // The drawer window holds the content view: it goes with the drawer.
  drawer_.reset();
}

void ViewController::buildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The window takes exactly the size of the menu bar plus the content view.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  menuBar_ = new QMenuBar(this);
  layout->setMenuBar(menuBar_);
  if (const auto& helpMenu = AppContext::current().helpMenu) {
    QMenu* help = helpMenu(menuBar_);
    // A help menu without actions is deleted instead of being shown empty.
    if (help != nullptr && help->actions().isEmpty()) {
      delete help;
    } else if (help != nullptr) {
      menuBar_->addMenu(help);
    }
  }

  contentView_ = new QWidget(this);
  contentView_->setObjectName("contentView");
  contentView_->setFixedSize(kContentWidth, kContentHeight);
  contentView_->setAutoFillBackground(true);
  QPalette palette = contentView_->palette();
  // The blue background behind the white fields, lines and check boxes.
  palette.setColor(QPalette::Window, QColor(31, 58, 96));
  palette.setColor(QPalette::PlaceholderText, QColor(200, 210, 225));
  contentView_->setPalette(palette);
  layout->addWidget(contentView_);

  loninType_ =
      new SegmentedControl({CodeText("Company User"), CodeText("Personal User"), CodeText("Anonymous")}, contentView_);
  loninType_->setObjectName("loninType");
  loninType_->setGeometry(14, 150, 252, 26);
  // Each click of a segment re-applies the layout of the mode now selected.
  connect(loninType_, &SegmentedControl::segmentClicked, this, [this] { chooseLoginType(); });

  companyname_ = MakeField(contentView_, "companyname");
  username_ = MakeField(contentView_, "username");
  userpassword_ = MakeField(contentView_, "userpassword");
  userpassword_->setEchoMode(QLineEdit::Password);
  horizontalLine1_ = MakeLine(contentView_, "horizontalLine1");
  horizontalLine2_ = MakeLine(contentView_, "horizontalLine2");
  horizontalLine3_ = MakeLine(contentView_, "horizontalLine3");
  // Return in each field runs its own check before sending; see enterSends.
  connect(companyname_, &QLineEdit::returnPressed, this, &ViewController::companynameEnter);
  connect(username_, &QLineEdit::returnPressed, this, &ViewController::usernameEnter);
  connect(userpassword_, &QLineEdit::returnPressed, this, &ViewController::enter);
  // Until a layout is applied the fields stand where the company layout
  // puts them.
  const FieldLayout& start = kLayouts[static_cast<int>(Layout::kCompany)];
  companyname_->setGeometry(ContentRect(start.first));
  username_->setGeometry(ContentRect(start.second));
  userpassword_->setGeometry(ContentRect(start.password));
  horizontalLine1_->setGeometry(ContentRect(start.line1));
  horizontalLine2_->setGeometry(ContentRect(start.line2));
  horizontalLine3_->setGeometry(ContentRect(start.line3));

  const QString whiteText = QStringLiteral("QCheckBox { color: white; }");
  rememberBtn_ = new QCheckBox(CodeText("Remember"), contentView_);
  rememberBtn_->setObjectName("rememberBtn");
  rememberBtn_->setStyleSheet(whiteText);
  rememberBtn_->setGeometry(39, 304, 100, 20);
  connect(rememberBtn_, &QCheckBox::clicked, this, &ViewController::rememberPassword);
  autoLogInBtn_ = new QCheckBox(CodeText("Auto Login"), contentView_);
  autoLogInBtn_->setObjectName("autoLogInBtn");
  autoLogInBtn_->setStyleSheet(whiteText);
  autoLogInBtn_->setGeometry(149, 304, 100, 20);
  connect(autoLogInBtn_, &QCheckBox::clicked, this, &ViewController::autoLogIn);

  logInBtn_ = new BRButton(contentView_);
  logInBtn_->setObjectName("logInBtn");
  logInBtn_->setBackgroundColor(QColor(0, 150, 230));
  logInBtn_->setGeometry(39, 330, 200, 30);
  // The button's first title, replaced by the translated one right after.
  initLogInBtn(QString::fromUtf8("登  录"));
  // The final title: the button centres its text itself, so the leading
  // spaces of the text are not drawn.
  logInBtn_->setDisplayString({CodeText("                   Log In").trimmed(), QColor(Qt::white), QFont()});
  connect(logInBtn_, &QAbstractButton::clicked, this, &ViewController::sendNameAndPassword);

  toggleButton_ = new QPushButton(QString::fromUtf8("\u25BE"), contentView_);
  toggleButton_->setObjectName("toggleBottom");
  toggleButton_->setFlat(true);
  toggleButton_->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; }"));
  toggleButton_->setGeometry(125, 362, 30, 16);
  connect(toggleButton_, &QPushButton::clicked, this, &ViewController::toggleBottom);

  // The version text from ZV_APP_VERSION, dim and right-aligned at the bottom.
  bundleVersion_ = new QLabel(QStringLiteral(ZV_APP_VERSION), contentView_);
  bundleVersion_->setObjectName("bundleVersion");
  bundleVersion_->setStyleSheet(QStringLiteral("QLabel { color: rgba(255, 255, 255, 150); }"));
  bundleVersion_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bundleVersion_->setGeometry(180, 362, 94, 16);

  // Between the mode control and the personal layout's first field.
  accountMade_ = new QLabel(contentView_);
  accountMade_->setObjectName("accountMade");
  accountMade_->setStyleSheet(QStringLiteral("QLabel { color: white; }"));
  accountMade_->setAlignment(Qt::AlignCenter);
  accountMade_->setWordWrap(true);
  accountMade_->setGeometry(14, 178, 252, 34);
  accountMade_->hide();

  // The drawer's content: the recovery and sign-up buttons.
  content_ = new BottomDrawer(this);
  content_->setObjectName("content");
  // Hidden until makeDrawer hands it to a drawer.
  content_->hide();
  auto* drawerLayout = new QHBoxLayout(content_);
  forgetPassword_ = new QPushButton(CodeText("Retrieve"), content_);
  forgetPassword_->setObjectName("forgetPassword");
  registerBtn_ = new QPushButton(CodeText("Sign up"), content_);
  registerBtn_->setObjectName("registerBtn");
  for (QPushButton* b : {forgetPassword_, registerBtn_}) {
    b->setFlat(true);
    b->setStyleSheet(QStringLiteral("QPushButton { color: white; }"));
    drawerLayout->addWidget(b);
  }
  // The windows behind them come from the factory; without one the button
  // is hidden.
  WindowFactory& windows = *AppContext::current().windows;
  // A button shows only when the factory can make its window; the click handlers check again
  // before opening.
  forgetPassword_->setVisible(static_cast<bool>(windows.findBackPassword));
  registerBtn_->setVisible(static_cast<bool>(windows.registerAccount));
  connect(forgetPassword_, &QPushButton::clicked, this, [] {
    WindowFactory& factory = *AppContext::current().windows;
    if (QWidget* w = factory.findBackPassword ? factory.findBackPassword() : nullptr) w->show();
  });
  connect(registerBtn_, &QPushButton::clicked, this, [] {
    WindowFactory& factory = *AppContext::current().windows;
    if (QWidget* w = factory.registerAccount ? factory.registerAccount() : nullptr) w->show();
  });

  // Reading order, the mode above the fields; Return in a field is the
  // field's own action, and Esc does not close the only window.
  WindowKeys keys;
  // Each segment of the mode control takes its own place in the tab order, before the fields.
  for (int segment = 0; segment < loninType_->segmentCount(); ++segment) {
    keys.tabOrder.push_back(loninType_->segmentButton(segment));
  }
  keys.tabOrder << companyname_ << username_ << userpassword_ << rememberBtn_ << autoLogInBtn_ << logInBtn_
                << toggleButton_;
  // Escape is kept from closing this window.
  keys.escapeCancels = false;
  ZVInstallWindowKeys(*this, std::move(keys));
}

bool ViewController::ipBuild() const { return isThereIP_ == QLatin1String(kYes); }

void ViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window coming back from the dock is no new showing.
  if (event->spontaneous()) return;
  // The build's IP flag is read again at each showing before ipBuild is used.
  isThereIP_ = BuildConfig::isThereIP();
  Settings& settings = *AppContext::current().settings;
  // Auto login counts only when remembering is on; while it is on, Remember cannot be unchecked.
  if (settings.isYes(Settings::kRememberState)) {
    rememberBtn_->setChecked(true);
    if (settings.isYes(Settings::kAutoLogInState)) {
      autoLogInBtn_->setChecked(true);
      rememberBtn_->setEnabled(false);
    }
  }
  if (ipBuild()) {
    loninType_->hide();
    applyLayout(Layout::kIP);
    companyname_->setFocus();
  } else {
    const QString style = settings.value(Settings::kLogInStyle);
    if (style == QLatin1String("COMPANY")) {
      loninType_->setSelectedSegment(0);
      applyLayout(Layout::kCompany);
    } else if (style == QLatin1String("PERSON")) {
      loninType_->setSelectedSegment(1);
      applyLayout(Layout::kPersonal);
    } else if (style == QLatin1String("UNKNOW")) {
      loninType_->setSelectedSegment(2);
      applyLayout(Layout::kAnonymous);
    } else {
      // A first start: the company mode, so the fields carry their
      // placeholders instead of standing as three bare lines.  Nothing was
      // remembered without a mode, so nothing is restored or sent.
      loninType_->setSelectedSegment(0);
      // Restore::kNo: no remembered values are read and no automatic login starts.
      applyLayout(Layout::kCompany, Restore::kNo);
    }
  }
  // Each showing builds a fresh drawer for the current top-level window.
  makeDrawer();
}

void ViewController::makeDrawer() {
  // The content view outlives each drawer: it comes back to the window
  // before the old drawer's window goes.
  if (drawer_) {
    // The content view goes back under this window before the old drawer is destroyed, so it is
    // not deleted with the drawer's window.
    content_->hide();
    content_->setParent(this);
    drawer_.reset();
  }
  // A 280 x 100 drawer that opens from the window's bottom edge.
  drawer_ = std::make_unique<BRDrawer>(QSizeF(280, 100), BRDrawer::kBottomEdge);
  drawer_->setParentWindow(window());
  drawer_->setContentView(content_);
}

// Placeholders are set on the first field even when it is hidden; the mode flags change only where
// the layout names a value.
void ViewController::applyLayout(Layout layout, Restore restore) {
  const FieldLayout& l = kLayouts[static_cast<int>(layout)];
  companyname_->setVisible(l.firstShown);
  horizontalLine1_->setVisible(l.firstShown);
  if (l.firstShown) {
    companyname_->setGeometry(ContentRect(l.first));
    horizontalLine1_->setGeometry(ContentRect(l.line1));
  }
  username_->setGeometry(ContentRect(l.second));
  userpassword_->setGeometry(ContentRect(l.password));
  horizontalLine2_->setGeometry(ContentRect(l.line2));
  horizontalLine3_->setGeometry(ContentRect(l.line3));
  companyname_->setPlaceholderText(CodeText(l.placeholders[0]));
  username_->setPlaceholderText(CodeText(l.placeholders[1]));
  userpassword_->setPlaceholderText(CodeText(l.placeholders[2]));
  if (l.logInStyle) logInStyle_ = *l.logInStyle;
  if (l.comOrPer) ShareUserInfo::sharedManager().ComOrPer = *l.comOrPer;
  if (restore == Restore::kYes) restoreRemembered(layout);
}

void ViewController::restoreRemembered(Layout layout) {
  // Each call takes a new generation, and a secret read answers only if its generation is still
  // current. Switching from company to personal before the company password arrives drops that
  // password.
  const uint64_t generation = ++restoreGeneration_;
  Settings& settings = *AppContext::current().settings;
  // The generation was already raised, so turning remembering off also drops an older read still
  // pending.
  if (!settings.isYes(Settings::kRememberState)) return;
  const bool automatic = settings.isYes(Settings::kAutoLogInState);
  // The IP layout remembers under the company keys.
  int mode = kCompanyMode;
  if (layout == Layout::kPersonal) mode = kPersonalMode;
  if (layout == Layout::kAnonymous) mode = kAnonymousMode;
  const RememberedKeys keys = KeysForMode(mode);
  if (keys.first != nullptr) companyname_->setText(settings.value(keys.first));
  username_->setText(settings.value(keys.second));
  // The password stays empty until the secret store answers.
  userpassword_->clear();
  // The password comes from the secret store; the automatic login waits
  // for it and starts only with one.
  QPointer<ViewController> self(this);
  AppContext::current().secrets->read(keys.password,
                                      [self, generation, layout, automatic](const std::optional<QString>& secret) {
                                        if (self.isNull() || self->restoreGeneration_ != generation) return;
                                        if (!secret) {
                                          ZVLog_Printf(0, "ViewController: no remembered password; no automatic login");
                                          return;
                                        }
                                        self->userpassword_->setText(*secret);
                                        // The automatic login starts only once a password has
                                        // arrived.
                                        if (automatic) self->startAutomaticLogin(layout);
                                      });
}

// An anonymous layout never logs in automatically.
void ViewController::startAutomaticLogin(Layout layout) {
  switch (layout) {
    case Layout::kCompany:
      // The button stays enabled during an automatic company login.
      webLogin(kCompanyMode, companyname_->text() + QLatin1Char('|') + username_->text(), userpassword_->text());
      break;
    case Layout::kPersonal:
      // The personal automatic login disables Log In until its result or a dismissed alert.
      logInBtn_->setEnabled(false);
      webLogin(kPersonalMode, username_->text(), userpassword_->text());
      break;
    case Layout::kIP:
      ipAutomaticLogin();
      break;
    case Layout::kAnonymous:
      break;
  }
}

void ViewController::chooseLoginType() {
  // A mode change hides the sign-up notice; focus goes to the first field the layout shows.
  accountMade_->hide();
  switch (loninType_->selectedSegment()) {
    case 2:
      applyLayout(Layout::kAnonymous);
      companyname_->setFocus();
      break;
    case 1:
      applyLayout(Layout::kPersonal);
      username_->setFocus();
      break;
    case 0:
      applyLayout(Layout::kCompany);
      companyname_->setFocus();
      break;
    default:
      break;
  }
}

// Company and server-address logins need all three fields.
bool ViewController::allFilled() const { return !companyname_->text().isEmpty() && lastTwoFilled(); }

// Personal login needs only the user name and the password.
bool ViewController::lastTwoFilled() const { return !username_->text().isEmpty() && !userpassword_->text().isEmpty(); }

bool ViewController::enterSends() const {
  // An anonymous login needs the name and the room number; the password may be empty.
  if (ipBuild() || logInStyle_ == kCompanyMode) return allFilled();
  if (logInStyle_ == kPersonalMode) return lastTwoFilled();
  // A room without a password is entered with an empty one (anonymousLogin).
  return !companyname_->text().isEmpty() && !username_->text().isEmpty();
}

// Return in each field sends as the Log In button does once the mode's
// fields are filled; Return on a form still half typed sends nothing.
void ViewController::companynameEnter() {
  // The first field is hidden in the personal mode.
  if (logInStyle_ == kPersonalMode && !ipBuild() ? allFilled() : enterSends()) sendNameAndPassword();
}

void ViewController::usernameEnter() {
  // Return in the user name field sends only when the mode's fields are filled.
  if (enterSends()) sendNameAndPassword();
}

void ViewController::enter() {
  if (enterSends()) sendNameAndPassword();
}

void ViewController::sendNameAndPassword() {
  if (ipBuild()) {
    ipLogin();
    return;
  }
  Settings& settings = *AppContext::current().settings;
  // The mode is saved before the answer comes, so even a failed attempt opens in this mode next
  // time.
  switch (logInStyle_) {
    case kCompanyMode:
      settings.setValue(Settings::kLogInStyle, QStringLiteral("COMPANY"));
      webLogin(kCompanyMode, companyname_->text() + QLatin1Char('|') + username_->text(), userpassword_->text());
      // Log In stays disabled until the login window closes or an alert is dismissed.
      logInBtn_->setEnabled(false);
      break;
    case kPersonalMode:
      settings.setValue(Settings::kLogInStyle, QStringLiteral("PERSON"));
      webLogin(kPersonalMode, username_->text(), userpassword_->text());
      logInBtn_->setEnabled(false);
      break;
    case kAnonymousMode:
      // The anonymous login checks its fields and handles the button itself.
      anonymousLogin();
      break;
    default:
      break;
  }
}

void ViewController::webLogin(int mode, const QString& loginName, const QString& password) {
  // WebLoginFlow reports through the callbacks set in the constructor: an alert text or
  // performLogIn.
  flow_->start(mode, loginName, password);
}

void ViewController::ipLogin() {
  ZVLoginString text;
  // Each typed value is added as UTF-8 and its copy wiped; the server address goes in the first
  // field.
  AddTyped(text, "SrvIP", companyname_->text());
  AddTyped(text, "UserName", username_->text());
  AddTyped(text, "Password", userpassword_->text());
  text.Add("serverUTF8", "0");
  text.Add("NameEncType", "2");
  ZVLog_Printf(0, "walalala:::%s", ZVApp_LoggableText(text.Text()).c_str());
  ISdk& sdk = *AppContext::current().sdk;
  // Set before the SDK is called, so the SDK's room list or login error is handled by this window.
  ipPending_ = true;
  logInBtn_->setEnabled(false);
  // If the SDK does not start the login, the cannot-link text is shown; dismissing it enables Log
  // In.
  if (!sdk.LoginServer(text.Text(), false)) {
    ZVLog_Printf(0, "ViewController: the login by server address was not started");
    logInAleartWithInfo(loginErrorText(kCannotLink));
  }
}

void ViewController::ipAutomaticLogin() {
  // Only the SDK login: the web login with the server's user name and
  // password would hand them to another service, and both answers would
  // open the main window.
  ZVLoginString text;
  // The same server address, name and password pairs as ipLogin, without the NameEncType pair,
  // passed to LoginServer with its second argument left out.
  AddTyped(text, "SrvIP", companyname_->text());
  AddTyped(text, "UserName", username_->text());
  AddTyped(text, "Password", userpassword_->text());
  text.Add("serverUTF8", "0");
  ZVLog_Printf(0, "walalala:::%s", ZVApp_LoggableText(text.Text()).c_str());
  ISdk& sdk = *AppContext::current().sdk;
  ipPending_ = true;
  logInBtn_->setEnabled(false);
  if (!sdk.LoginServer(text.Text())) {
    ZVLog_Printf(0, "ViewController: the automatic login by server address was not started");
    logInAleartWithInfo(loginErrorText(kCannotLink));
  }
}

void ViewController::anonymousLogin() {
  const QString name = companyname_->text();
  // A name holding '|', '#' or '@' is refused before anything is sent.
  if (name.contains(QLatin1Char('|')) || name.contains(QLatin1Char('#')) || name.contains(QLatin1Char('@'))) {
    // The alert is opened from the event loop, after the current click or Return has been handled.
    QTimer::singleShot(0, this,
                       [this] { logInAleartWithInfo(CodeText("User name or password can not contain ! # @")); });
    return;
  }
  // The room password stays optional: a room without one is entered with an
  // empty password, and a wrong or missing one for a room that has one is
  // refused by the room server, which the room-join window shows.
  if (name.isEmpty() || username_->text().isEmpty()) {
    // The room number is required; only the room password may be empty.
    QTimer::singleShot(0, this, [this] { logInAleartWithInfo(CodeText("User name or password can not be empty")); });
    return;
  }
  {
    // The log's copy of the guest's pairs; the join service writes the
    // string that is sent.
    ZVLoginString logged;
    // This copy exists only for the log line and is destroyed at the end of the block.
    logged.Add("AnonymousUser", "1");
    AddTyped(logged, "UserName", name);
    AddTyped(logged, "RoomID", username_->text());
    AddTyped(logged, "Classpwd", userpassword_->text());
    ZVLog_Printf(0, "ViewController: anonymous login %s", ZVApp_LoggableText(logged.Text()).c_str());
  }
  if (!AppContext::current().join->UMXMeeting_JoinUserRoom(name, username_->text(), userpassword_->text())) {
    // Its refusal ends in "OnloginRoomFail", which enables the button.
    logInBtn_->setEnabled(false);
    // The refusal is reported with the cannot-link code.
    ZVLogViewController::getCurrentMeetingSDK().refuse(kCannotLink);
    return;
  }
  // The anonymous mode is saved only once the join has started.
  AppContext::current().settings->setValue(Settings::kLogInStyle, QStringLiteral("UNKNOW"));
  WindowFactory& windows = *AppContext::current().windows;
  // A room-join window left from an earlier try is closed before the new one opens.
  if (windowController_) windowController_->close();
  windowController_ = windows.login ? windows.login(LoginHandOver{}) : nullptr;
  if (windowController_) {
    windowController_->show();
  } else {
    ZVLog_Printf(0, "ViewController: no room-join window to open");
  }
  // Marks the login as anonymous so loginRoomOK stores the anonymous values.
  anonymousPending_ = true;
  logInBtn_->setEnabled(false);
}

void ViewController::OnRoomList() {
  // A second list replaces the first: the rooms are listed once.
  hostRooms_.clear();
  joinInfoArray_.clear();
  // The SDK fills hostRooms_ with the rooms the server reported.
  AppContext::current().sdk->GetAllRoomInfo(hostRooms_);
  for (const ZVSDK_Room& room : hostRooms_) {
    const QString name = RecordText(room.pRoom.szRoomName, sizeof room.pRoom.szRoomName);
    QVariantMap entry;
    entry.insert("isPermRoom", QStringLiteral("0"));
    // The id goes through int32_t, so a dwRoomID above INT32_MAX is listed as negative.
    entry.insert("roomId", QString::number(static_cast<int32_t>(room.pRoom.dwRoomID)));
    entry.insert("roomName", name);
    entry.insert("roomPass", RecordText(room.pRoom.szPassword, sizeof room.pRoom.szPassword));
    entry.insert("startTime", QString());
    entry.insert("endTime", QString());
    // Server rooms have no subject or times: the subject repeats the name and both times stay
    // empty.
    entry.insert("roomSubject", name);
    joinInfoArray_.append(entry);
  }
  MainWindowHandover handover;
  handover.joinInfoArray = joinInfoArray_;
  handover.logInStyle = logInStyle_;
  handover.isThereIP = isThereIP_;
  // The main window gets the server address and the typed name and password with the room list.
  handover.userNameByIP = username_->text();
  handover.userPassByIP = userpassword_->text();
  handover.userUrlByIP = companyname_->text();
  performLogIn(std::move(handover));
}

QString ViewController::loginErrorText(int32_t code) {
  // Code 0 gives no text and 255 the generic error; other codes use the refusal table, and a code
  // it lacks gives "Unknow Error".
  if (code == 0) return QString();
  if (code == 255) return CodeText("error");
  const char* key = ZVApp_RefusalKey(code);
  return CodeText(key != nullptr ? key : "Unknow Error");
}

void ViewController::OnLoginError(int32_t code) {
  // The alert opens from the event loop; a code of 0 shows nothing.
  QTimer::singleShot(0, this, [this, code] {
    if (code == 0) return;
    logInAleartWithInfo(loginErrorText(code));
  });
}

void ViewController::performLogIn(MainWindowHandover handover) {
  // A server-address build remembers under the company keys, as restoreRemembered reads them.
  storeRemembered(ipBuild() ? kCompanyMode : handover.logInStyle);
  WindowFactory& windows = *AppContext::current().windows;
  // Without a factory entry or a window this window still closes; only the log tells.
  QWidget* main = windows.logInSegue ? windows.logInSegue(handover) : nullptr;
  if (main != nullptr) {
    main->show();
  } else {
    ZVLog_Printf(0, "ViewController: no main window to open");
  }
  // The SDK's answers are the main window's from here on.
  ipPending_ = false;
  // Closing here ends the login window's part.
  close();
}

void ViewController::storeRemembered(int mode) {
  Settings& settings = *AppContext::current().settings;
  AppSecrets& secrets = *AppContext::current().secrets;
  // Only the three modes are stored.
  if (mode != kCompanyMode && mode != kPersonalMode && mode != kAnonymousMode) return;
  const RememberedKeys keys = KeysForMode(mode);
  // With remembering on, the mode's fields and password are written and the auto-login flag kept
  // only when set. With it off, the mode's values, password and the remember flag are removed.
  if (settings.isYes(Settings::kRememberState)) {
    if (keys.first != nullptr) settings.setValue(keys.first, companyname_->text());
    settings.setValue(keys.second, username_->text());
    secrets.write(keys.password, userpassword_->text());
    settings.setValue(Settings::kRememberState, QLatin1String(kYes));
    if (settings.isYes(Settings::kAutoLogInState)) {
      settings.setValue(Settings::kAutoLogInState, QLatin1String(kYes));
    } else {
      settings.remove(Settings::kAutoLogInState);
    }
  } else {
    if (keys.first != nullptr) settings.remove(keys.first);
    settings.remove(keys.second);
    secrets.remove(keys.password);
    settings.remove(Settings::kRememberState);
  }
  // Written out at once rather than at some later point.
  settings.sync();
}

void ViewController::rememberPassword() {
  // Only the flag is written here; remembered values change at the next successful login.
  AppContext::current().settings->setValue(Settings::kRememberState,
                                           rememberBtn_->isChecked() ? QStringLiteral("YES") : QStringLiteral("NO"));
}

void ViewController::autoLogIn() {
  Settings& settings = *AppContext::current().settings;
  if (autoLogInBtn_->isChecked()) {
    // Auto login needs the remembered password, so it turns remembering on and locks it.
    rememberBtn_->setChecked(true);
    rememberBtn_->setEnabled(false);
    settings.setValue(Settings::kRememberState, QStringLiteral("YES"));
    settings.setValue(Settings::kAutoLogInState, QStringLiteral("YES"));
  } else {
    rememberBtn_->setEnabled(true);
    settings.setValue(Settings::kAutoLogInState, QStringLiteral("NO"));
  }
}

void ViewController::accountRegistered(const QString& loginName) {
  // A server-address build has no personal mode: only the name is offered.
  if (!ipBuild()) {
    // The personal mode is selected without restoring, so the remembered personal name cannot
    // replace the new one.
    loninType_->setSelectedSegment(kPersonalMode);
    applyLayout(Layout::kPersonal, Restore::kNo);
    // A remembered password still being read belongs to another account.
    ++restoreGeneration_;
  }
  // The new name is offered with an empty password, which gets the focus.
  username_->setText(loginName);
  userpassword_->clear();
  userpassword_->setFocus();
  accountMade_->setText(CodeText("Account created: enter its password to log in"));
  accountMade_->show();
  ZVLog_Printf(0, "ViewController: a signed-up account is offered");
}

void ViewController::toggleBottom() {
  // Nothing happens before the first showing has built a drawer.
  if (drawer_) drawer_->toggle();
}

void ViewController::logInAleartWithInfo(const QString& text) {
  // A single alert at a time: a new failure while one is open only replaces its text.
  if (alert_) {
    alert_->setInformativeText(text);
    return;
  }
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName("logInAlert");
  // The program's name, as the room-join window's refusal has it.
  box->setWindowTitle(CodeText("zvmeeting"));
  box->setText(CodeText("Log in Failed"));
  box->setInformativeText(text);
  box->setIcon(QMessageBox::Critical);
  box->setProperty("imageName", QString::fromUtf8("关闭 正常"));
  box->addButton(CodeText("OK"), QMessageBox::AcceptRole);
  // Dismissing the alert, however it closes, enables Log In again.
  connect(box, &QMessageBox::finished, this, &ViewController::logInAlertSelector);
  alert_ = box;
  ZVLog_Printf(0, "ViewController: login failed: %s", ZVLog_Escape(text.toStdString()).c_str());
  // Opened window-modal, so this method returns at once.
  box->open();
}

void ViewController::logInAlertSelector() { logInBtn_->setEnabled(true); }

// A successful room login closes the login window.
void ViewController::loginSuc() { close(); }

void ViewController::initLogInBtn(const QString& text) {
  // White text in the default font.
  logInBtn_->setDisplayString({text, QColor(Qt::white), QFont()});
}
