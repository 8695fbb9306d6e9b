/*
 * Implements password recovery as two requests, each with its own WebAnswerRouter. findSendMsg
 * locks the account field and sends command 30. onDynamicPass keeps the returned PIN, starts the
 * countdown and unlocks the PIN and password fields. changePassword checks both passwords and the
 * PIN locally before sending command 31, whose answer goes to onEditPassword. closeEvent stops the
 * countdown and destroys both routers; findSendMsg and changePassword check their router and send
 * nothing after that.
 */
#include "app/windows/account/findBackPasswordViewController.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <utility>

#include "app/AppContext.h"
#include "app/AppText.h"
#include "app/IWebApi.h"
#include "app/Notice.h"
#include "app/Timing.h"
#include "app/WebAnswerRouter.h"
#include "app/windows/account/AccountWindow.h"
#include "app/windows/account/PinCountdown.h"
#include "app/widgets/WindowKeys.h"

namespace {

// Command numbers of the two requests; each handler drops an answered reply carrying the other
// command.
constexpr int kSendDynamicPass = 30;
constexpr int kEditPassword = 31;

}  // namespace

// Separate routers mean a failed request, which carries no usable command, still reaches the
// handler of the step that sent it.
findBackPasswordViewController::findBackPasswordViewController(QWidget* parent)
    : QWidget(parent),
      sendDynamicPass_(std::make_unique<WebAnswerRouter>(
          [this](uint32_t code, int cmd, const ZVUMXAnswer& a) { onDynamicPass(code, cmd, a); })),
      editPassword_(std::make_unique<WebAnswerRouter>(
          [this](uint32_t code, int cmd, const ZVUMXAnswer& a) { onEditPassword(code, cmd, a); })) {
  setObjectName("findBackPasswordViewController");
  setWindowTitle(CodeText("Forgot Password"));
  ZVApp_FixAccountWindow(*this);

  findMphoneOrEmail_ = ZVApp_AccountField("findMphoneOrEmail", "Mobile or E-mail", false, this);
  findGetMsg_ = new QPushButton(CodeText("Get PIN"), this);
  findGetMsg_->setObjectName("findGetMsg");
  findRegisterNumber_ = ZVApp_AccountField("findRegisterNumber", "PIN", false, this);
  findNewFirstPWD_ = ZVApp_AccountField("findNewFirstPWD", "New Password", true, this);
  findNewSecondPWD_ = ZVApp_AccountField("findNewSecondPWD", "Confirm Password", true, this);
  findRegisterButton_ = new QPushButton(CodeText("Submit"), this);
  findRegisterButton_->setObjectName("findRegisterButton");

  auto* grid = new QGridLayout(this);
  grid->addWidget(findMphoneOrEmail_, 0, 0);
  grid->addWidget(findGetMsg_, 0, 1);
  grid->addWidget(findRegisterNumber_, 1, 0, 1, 2);
  grid->addWidget(findNewFirstPWD_, 2, 0, 1, 2);
  grid->addWidget(findNewSecondPWD_, 3, 0, 1, 2);
  grid->addWidget(findRegisterButton_, 4, 0, 1, 2);

  // The account stays as it was asked for, also after the countdown.
  countdown_ = new PinCountdown(findGetMsg_, nullptr, this);
  connect(findGetMsg_, &QPushButton::clicked, this, &findBackPasswordViewController::findSendMsg);
  connect(findRegisterButton_, &QPushButton::clicked, this, &findBackPasswordViewController::changePassword);

  // Locked until a "200" answer to command 30 arrives.
  findRegisterNumber_->setReadOnly(true);
  findNewFirstPWD_->setReadOnly(true);
  findNewSecondPWD_->setReadOnly(true);
  findRegisterButton_->setEnabled(false);

  // Enter submits once a PIN was sent, and asks for the PIN before.
  WindowKeys keys;
  keys.tabOrder = {findMphoneOrEmail_, findGetMsg_,       findRegisterNumber_,
                   findNewFirstPWD_,   findNewSecondPWD_, findRegisterButton_};
  // While Submit is disabled Enter skips it and presses Get PIN; once a PIN has arrived Submit is
  // enabled and takes Enter first.
  keys.defaultButtons = {findRegisterButton_, findGetMsg_};
  ZVInstallWindowKeys(*this, std::move(keys));
}

findBackPasswordViewController::~findBackPasswordViewController() = default;

void findBackPasswordViewController::closeEvent(QCloseEvent* event) {
  // Stopped first, so no countdown tick touches the button after the window is gone.
  countdown_->stop();
  sendDynamicPass_.reset();
  editPassword_.reset();
  QWidget::closeEvent(event);
}

void findBackPasswordViewController::findSendMsg() {
  if (!sendDynamicPass_) return;
  // An empty account is refused here, instead of a round trip that can
  // only fail, with a text that names the one field the window has.
  if (findMphoneOrEmail_->text().trimmed().isEmpty()) {
    ShowNotice(findGetMsg_, CodeText("Enter a mobile number or e-mail"));
    return;
  }
  // After a success the account stays read-only for good, because the countdown was given no field
  // to reopen.
  findMphoneOrEmail_->setReadOnly(true);
  findGetMsg_->setEnabled(false);
  AppContext::current().webApi->UMXWebServicesAPI_UserSendDynamicpass(findMphoneOrEmail_->text().toUtf8().constData(),
                                                                      sendDynamicPass_.get());
}

void findBackPasswordViewController::findReleseTime() { countdown_->start(); }

void findBackPasswordViewController::onDynamicPass(uint32_t code, int cmd, const ZVUMXAnswer& answer) {
  if (code == 0 && cmd != kSendDynamicPass) return;
  ZVApp_LogAccountCallback("UserSendDynamicpass", code, answer);
  if (code == 0 && answer.Is("200")) {
    // "(null)" is the reader's text for a missing member: no PIN matches.
    const std::string pin = answer.Text("dynamicPass");
    // With no PIN kept, changePassword answers "Incorrect PIN" until a later command 30 returns
    // one.
    if (pin == "(null)") {
      dynamicPass_.reset();
    } else {
      dynamicPass_ = QString::fromStdString(pin);
    }
    // The countdown keeps Get PIN disabled until it ends, then enables it again.
    findReleseTime();
    findRegisterButton_->setEnabled(true);
    findRegisterNumber_->setReadOnly(false);
    findNewFirstPWD_->setReadOnly(false);
    findNewSecondPWD_->setReadOnly(false);
    return;
  }
  // A request no address answered takes the row of an unknown answer, so
  // the window is never left locked.
  QString notice = CodeText("Unknow Error");
  if (code == 0 && answer.Is("400")) {
    notice = CodeText("Unknow User");
  } else if (code == 0 && answer.Is("404")) {
    notice = CodeText("User name or password can not be empty");
  }
  ShowNotice(findGetMsg_, notice);
  findMphoneOrEmail_->setReadOnly(false);
  findGetMsg_->setEnabled(true);
}

void findBackPasswordViewController::changePassword() {
  // Exact text comparison: "abc" against "abd" is refused, and two empty fields pass this check.
  if (findNewFirstPWD_->text() != findNewSecondPWD_->text()) {
    ShowNotice(findRegisterButton_, CodeText("Passwords do not match"));
    return;
  }
  // The typed PIN must equal the kept one exactly; it is not trimmed.
  if (!dynamicPass_ || *dynamicPass_ != findRegisterNumber_->text()) {
    ShowNotice(findRegisterButton_, CodeText("Incorrect PIN"));
    return;
  }
  if (!editPassword_) return;
  // Only the second password is sent; after the check above it equals the first.
  AppContext::current().webApi->UMXWebServicesAPI_UserEditPassword(findMphoneOrEmail_->text().toUtf8().constData(),
                                                                   findNewSecondPWD_->text().toUtf8().constData(),
                                                                   editPassword_.get());
}

void findBackPasswordViewController::onEditPassword(uint32_t code, int cmd, const ZVUMXAnswer& answer) {
  if (code == 0 && cmd != kEditPassword) return;
  ZVApp_LogAccountCallback("UserEditPassword", code, answer);
  if (code == 0 && answer.Is("200")) {
    EndNotice(findRegisterButton_);
    findRegisterButton_->setText(CodeText("Successfully Modified"));
    // The success text stays on the button until the delayed close.
    QTimer::singleShot(Timing::current().successClose, this, &QWidget::close);
    return;
  }
  // Submit stays enabled and the fields keep their text, so the user can retry at once.
  ShowNotice(findRegisterButton_, CodeText("Modification Fails"));
}
