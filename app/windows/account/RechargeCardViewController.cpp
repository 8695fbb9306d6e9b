/*
 * Implements the recharge window. The constructor builds the two card fields, the message label
 * and the buttons, then hands Tab, Enter and Esc to ZVInstallWindowKeys. recharge() checks the
 * input and the user id, disables the button and sends the card through the application's web API,
 * with router_ as the receiver. Each answer comes back through router_ to onRecharge, which logs
 * it, shows the outcome in info_ and either closes the window or enables the button again.
 * closeEvent destroys router_, and every later step checks it first.
 */
#include "app/windows/account/RechargeCardViewController.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <utility>

#include <limits>

#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/AppText.h"
#include "app/IWebApi.h"
#include "app/Notice.h"
#include "app/ShareUserInfo.h"
#include "app/Timing.h"
#include "app/WebAnswerRouter.h"
#include "app/windows/account/AccountWindow.h"
#include "app/widgets/WindowKeys.h"

namespace {

// Command number onRecharge expects; an answered request (code 0) for any other command is
// ignored.
constexpr int kFeeRecharge = 32;

}  // namespace

// The router forwards every answer it receives to onRecharge; resetting it in closeEvent is what
// drops answers still to come.
RechargeCardViewController::RechargeCardViewController(QWidget* parent)
    : QWidget(parent), router_(std::make_unique<WebAnswerRouter>([this](uint32_t code, int cmd, const ZVUMXAnswer& a) {
        onRecharge(code, cmd, a);
      })) {
  setObjectName("RechargeCardViewController");
  setWindowTitle(CodeText("Recharge"));
  ZVApp_FixAccountWindow(*this);

  cardNumber_ = ZVApp_AccountField("cardNumber", "Card Number", false, this);
  cardPassword_ = ZVApp_AccountField("cardPassword", "Card Password", true, this);
  info_ = new QLabel(this);
  info_->setObjectName("info");
  info_->setWordWrap(true);
  rechargeButton_ = new QPushButton(CodeText("Recharge"), this);
  rechargeButton_->setObjectName("rechargeButton");
  auto* cancelButton = new QPushButton(CodeText("Cancel"), this);
  cancelButton->setObjectName("cancel");

  auto* grid = new QGridLayout(this);
  grid->addWidget(cardNumber_, 0, 0, 1, 2);
  grid->addWidget(cardPassword_, 1, 0, 1, 2);
  grid->addWidget(info_, 2, 0, 1, 2);
  grid->addWidget(cancelButton, 3, 0);
  grid->addWidget(rechargeButton_, 3, 1);

  connect(rechargeButton_, &QPushButton::clicked, this, &RechargeCardViewController::recharge);
  connect(cancelButton, &QPushButton::clicked, this, &RechargeCardViewController::cancel);
  WindowKeys keys;
  // Cancel comes before Recharge, the same left-to-right order as grid row 3.
  keys.tabOrder = {cardNumber_, cardPassword_, cancelButton, rechargeButton_};
  // Enter presses Recharge unless a control used the key or the focus is on another push button.
  keys.defaultButtons = {rechargeButton_};
  keys.cancel = [this] { cancel(); };
  ZVInstallWindowKeys(*this, std::move(keys));
}

RechargeCardViewController::~RechargeCardViewController() = default;

void RechargeCardViewController::closeEvent(QCloseEvent* event) {
  // The router is destroyed before the base handler runs, so a recharge() after closing sends
  // nothing.
  router_.reset();
  QWidget::closeEvent(event);
}

void RechargeCardViewController::cancel() { close(); }

void RechargeCardViewController::recharge() {
  // Only fully empty fields are refused; a field holding a single space passes.
  if (cardNumber_->text().isEmpty() || cardPassword_->text().isEmpty()) {
    ShowNotice(info_, CodeText("Recharge account or password can not be empty"));
    return;
  }
  if (!router_) return;
  const int64_t user = ShareUserInfo::sharedManager().userIdNum;
  // userIdNum is 64-bit but the API takes 32 bits unsigned, so -1 or 4294967296 is refused here
  // instead of being truncated; only the id is logged.
  if (user < 0 || user > std::numeric_limits<uint32_t>::max()) {
    ZVLog_Printf(0, "Recharge: user id %lld cannot be sent", static_cast<long long>(user));
    ShowNotice(info_, CodeText("Recharge fails, check the network connection"));
    return;
  }
  // Re-enabled only on the failure path of onRecharge; after a success it stays disabled until the
  // window closes.
  rechargeButton_->setEnabled(false);
  AppContext::current().webApi->UMXWebServicesAPI_UserFeeRecharge(cardNumber_->text().toUtf8().constData(),
                                                                  cardPassword_->text().toUtf8().constData(),
                                                                  static_cast<uint32_t>(user), router_.get());
}

void RechargeCardViewController::onRecharge(uint32_t code, int cmd, const ZVUMXAnswer& answer) {
  // A request no address answered arrives with a nonzero code and passes this filter whatever cmd
  // it carries.
  if (code == 0 && cmd != kFeeRecharge) return;
  ZVApp_LogAccountCallback("UserFeeRecharge", code, answer);
  if (code == 0 && answer.Is("200")) {
    // The button stays disabled: the window closes after the notice.
    EndNotice(info_);
    info_->setText(CodeText("Successful Recharge"));
    // With this as context, the delayed close is dropped if the window is destroyed first.
    QTimer::singleShot(Timing::current().notice, this, [this] {
      info_->clear();
      // Without an events object the balance is not reloaded, but the window still closes.
      if (AppContext::current().events != nullptr) emit AppContext::current().events->reloadMoney();
      close();
    });
    return;
  }
  // Fallback text, used both for a nonzero code and for any unlisted status such as "500".
  QString text = CodeText("Recharge fails, check the network connection");
  if (code == 0 && answer.Is("400")) {
    text = CodeText("Prepaid card does not exist");
  } else if (code == 0 && (answer.Is("405") || answer.Is("406"))) {
    text = CodeText("Prepaid card expired");
  } else if (code == 0 && answer.Is("407")) {
    text = CodeText("Recharge card password error");
  }
  ShowNotice(info_, text);
  // Enabled again so the user can correct the card and retry.
  rechargeButton_->setEnabled(true);
}
