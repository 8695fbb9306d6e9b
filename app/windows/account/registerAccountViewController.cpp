#include "app/windows/account/registerAccountViewController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <string_view>
#include <utility>

#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/AppText.h"
#include "app/ISdk.h"
#include "app/IWebApi.h"
#include "app/JoinService.h"
#include "app/Notice.h"
#include "app/Timing.h"
#include "app/WebAnswerRouter.h"
#include "app/windows/account/AccountWindow.h"
#include "app/windows/account/PinCountdown.h"
#include "app/widgets/WindowKeys.h"
#include "sdk/core/CGlobalNames.h"

namespace {

constexpr int kNameCheck = 3;
constexpr int kVerifyCode = 25;
constexpr int kRegister = 1;
constexpr int kMobileDigits = 11;

}  // namespace

// The receiver of one registration request.  It belongs to the
// application's events, not to the window: a user who closes the window
// right after Submit has his account made all the same, and the login
// window is offered it.  It goes once its answer came (a request no
// address answered ends in an answer too).
class RegistrationReceiver final : public QObject {
 public:
  RegistrationReceiver(registerAccountViewController* window, QString loginName)
      : window_(window),
        loginName_(std::move(loginName)),
        router_([this](uint32_t code, int cmd, const ZVUMXAnswer& a) { onAnswer(code, cmd, a); }) {
    AppEvents* events = AppContext::current().events;
    setParent(events != nullptr ? static_cast<QObject*>(events) : QCoreApplication::instance());
  }

  zVUMXWebServicesDelegate* delegate() { return &router_; }

 private:
  void onAnswer(uint32_t code, int cmd, const ZVUMXAnswer& answer) {
    if (code == 0 && cmd != kRegister) return;
    ZVApp_LogAccountCallback("UserRegister", code, answer);
    if (code == 0 && answer.Is("200")) {
      // The login window takes the new name now, so the user, back there,
      // only types the password.
      if (AppEvents* events = AppContext::current().events) emit events->accountRegistered(loginName_);
    }
    // A closed window drops the answer as it drops its others.
    if (window_ && window_->isVisible()) window_->onRegister(code, answer);
    deleteLater();
  }

  QPointer<registerAccountViewController> window_;
  const QString loginName_;
  WebAnswerRouter router_;
};

registerAccountViewController::AddressKind registerAccountViewController::addressKind(const QString& address) {
  if (address.contains(QLatin1Char('@')) && address.contains(QLatin1Char('.'))) return AddressKind::kEmail;
  if (address.size() != kMobileDigits) return AddressKind::kInvalid;
  for (const QChar c : address) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return AddressKind::kInvalid;
  }
  return AddressKind::kMobile;
}

registerAccountViewController::registerAccountViewController(QWidget* parent)
    : QWidget(parent),
      nameCheck_(std::make_unique<WebAnswerRouter>(
          [this](uint32_t code, int cmd, const ZVUMXAnswer& a) { onNameCheck(code, cmd, a); })),
      pin_(std::make_unique<WebAnswerRouter>(
          [this](uint32_t code, int cmd, const ZVUMXAnswer& a) { onPin(code, cmd, a); })) {
  setObjectName("registerAccountViewController");
  setWindowTitle(CodeText("Sign up"));
  ZVApp_FixAccountWindow(*this);

  mphoneOrEmail_ = ZVApp_AccountField("mphoneOrEmail", "Mobile or E-mail", false, this);
  getMsg_ = new QPushButton(CodeText("Get PIN"), this);
  getMsg_->setObjectName("getMsg");
  registerNumber_ = ZVApp_AccountField("registerNumber", "PIN", false, this);
  firstPwd_ = ZVApp_AccountField("firstPwd", "Password", true, this);
  secondPwd_ = ZVApp_AccountField("secondPwd", "Confirm Password", true, this);
  registerButton_ = new QPushButton(CodeText("Submit"), this);
  registerButton_->setObjectName("registerButton");

  // The PIN button has a row of its own, as wide as the window: its
  // notices ("User name or password can not be empty") are its title, and
  // beside the address they were cut at both edges and carried whole in a
  // bubble over the PIN field.  Six rows fit the fixed 200 pixels with the
  // tighter spacing.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(10, 6, 10, 6);
  grid->setVerticalSpacing(4);
  grid->addWidget(mphoneOrEmail_, 0, 0);
  grid->addWidget(getMsg_, 1, 0);
  grid->addWidget(registerNumber_, 2, 0);
  grid->addWidget(firstPwd_, 3, 0);
  grid->addWidget(secondPwd_, 4, 0);
  grid->addWidget(registerButton_, 5, 0);

  countdown_ = new PinCountdown(getMsg_, mphoneOrEmail_, this);
  connect(getMsg_, &QPushButton::clicked, this, &registerAccountViewController::sendMsgAndSixtySeconds);
  connect(registerButton_, &QPushButton::clicked, this, &registerAccountViewController::registerAccount);

  // Nothing to type there, and nothing to submit, before a PIN was sent.
  registerNumber_->setReadOnly(true);
  firstPwd_->setReadOnly(true);
  secondPwd_->setReadOnly(true);
  registerButton_->setEnabled(false);

  // Enter submits once a PIN was sent, and asks for the PIN before.
  WindowKeys keys;
  keys.tabOrder = {mphoneOrEmail_, getMsg_, registerNumber_, firstPwd_, secondPwd_, registerButton_};
  keys.defaultButtons = {registerButton_, getMsg_};
  ZVInstallWindowKeys(*this, std::move(keys));
}

registerAccountViewController::~registerAccountViewController() = default;

void registerAccountViewController::closeEvent(QCloseEvent* event) {
  countdown_->stop();
  // The receivers go first: no answer reaches the closed window.  A
  // registration under way keeps its own.
  nameCheck_.reset();
  pin_.reset();
  QWidget::closeEvent(event);
}

void registerAccountViewController::sendMsgAndSixtySeconds() {
  if (addressKind(mphoneOrEmail_->text()) == AddressKind::kInvalid) {
    ShowNotice(getMsg_, CodeText("Wrong Name"));
    return;
  }
  // The account would sign up and then never enter a room: its rooms are
  // entered under a login name the server's name field must carry whole.
  const QByteArray address = mphoneOrEmail_->text().toUtf8();
  ISdk* sdk = AppContext::current().sdk;
  const bool utf8 = sdk != nullptr && sdk->IsServerUTF8();
  if (!CGlobal_LoginNameFits(JoinService::kPersonalCompany,
                             std::string_view(address.constData(), static_cast<size_t>(address.size())), utf8)) {
    ShowNotice(getMsg_, CodeText("Name too long for this server"));
    return;
  }
  if (!nameCheck_) return;
  mphoneOrEmail_->setReadOnly(true);
  getMsg_->setEnabled(false);
  AppContext::current().webApi->UMXWebServicesAPI_UserIsRegister(mphoneOrEmail_->text().toUtf8().constData(),
                                                                 nameCheck_.get());
}

void registerAccountViewController::UserVerifyCodeGet() {
  AppContext::current().webApi->UMXWebServicesAPI_UserVerifyCodeGet(mphoneOrEmail_->text().toUtf8().constData(),
                                                                    pin_.get());
}

void registerAccountViewController::releseTime() { countdown_->start(); }

void registerAccountViewController::backToAddress(const QString& notice) {
  ShowNotice(getMsg_, notice);
  mphoneOrEmail_->setReadOnly(false);
  getMsg_->setEnabled(true);
}

void registerAccountViewController::onNameCheck(uint32_t code, int cmd, const ZVUMXAnswer& answer) {
  if (code == 0 && cmd != kNameCheck) return;
  ZVApp_LogAccountCallback("UserIsRegister", code, answer);
  // A request no address answered takes the path of an unknown answer, so
  // the address entry opens again.
  isRegisterOrNotBack_ = code == 0 ? QString::fromStdString(answer.Return()) : QString();
  if (code == 0 && answer.Is("200")) {
    UserVerifyCodeGet();
  } else if (code == 0 && answer.Is("400")) {
    backToAddress(CodeText("User already Online"));
  } else if (code == 0 && answer.Is("404")) {
    backToAddress(CodeText("User name or password can not be empty"));
  } else {
    backToAddress(CodeText("Unknow Error"));
  }
}

void registerAccountViewController::onPin(uint32_t code, int cmd, const ZVUMXAnswer& answer) {
  if (code == 0 && cmd != kVerifyCode) return;
  ZVApp_LogAccountCallback("UserVerifyCodeGet", code, answer);
  if (code != 0 || !answer.Is("200")) {
    backToAddress(CodeText("Failed to send verification code"));
    return;
  }
  // "(null)" is the reader's text for a missing member: no PIN to match.
  const std::string pin = answer.Text("verifycode");
  if (pin == "(null)") {
    dynamicPass_.reset();
  } else {
    dynamicPass_ = QString::fromStdString(pin);
  }
  releseTime();
  registerButton_->setEnabled(true);
  registerNumber_->setReadOnly(false);
  firstPwd_->setReadOnly(false);
  secondPwd_->setReadOnly(false);
}

void registerAccountViewController::registerAccount() {
  if (firstPwd_->text() != secondPwd_->text()) {
    ShowNotice(registerButton_, CodeText("Passwords do not match"));
    return;
  }
  if (!dynamicPass_ || *dynamicPass_ != registerNumber_->text()) {
    ShowNotice(registerButton_, CodeText("Incorrect PIN"));
    return;
  }
  // Closed: nothing more is sent from the window.
  if (!pin_) return;
  const QString address = mphoneOrEmail_->text();
  const QByteArray text = address.toUtf8();
  const bool email = address.contains(QLatin1Char('@'));
  auto* receiver = new RegistrationReceiver(this, address);
  AppContext::current().webApi->UMXWebServicesAPI_UserRegister(
      email ? text.constData() : "", email ? "" : text.constData(), firstPwd_->text().toUtf8().constData(),
      receiver->delegate());
}

void registerAccountViewController::onRegister(uint32_t code, const ZVUMXAnswer& answer) {
  if (code == 0 && answer.Is("200")) {
    EndNotice(registerButton_);
    registerButton_->setText(CodeText("Registration Success"));
    QTimer::singleShot(Timing::current().successClose, this, &QWidget::close);
  } else if (code == 0 && answer.Is("400")) {
    ShowNotice(registerButton_, CodeText("Username has already been registered"));
  } else {
    ShowNotice(registerButton_, CodeText("Registration Failed"));
  }
}
