// The recharge window, opened from the main window's "Recharge": the user
// tops up his meeting account with a prepaid card's number and password
// (command 32, with the signed-in user's id).  The outcome is a short text
// in the message field; after a successful recharge the window posts
// "reloadMoney" (the main window asks for the balance again) and closes.
//
// The recharge button is disabled while a request is under way, so a
// double press sends one request.  The card password echoes as a password
// and is never logged.
//
// GUI thread only; an application context must be installed.  Closing the
// window drops the answer still to come.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class WebAnswerRouter;
class ZVUMXAnswer;

class RechargeCardViewController : public QWidget {
  Q_OBJECT

 public:
  explicit RechargeCardViewController(QWidget* parent = nullptr);
  ~RechargeCardViewController() override;

  // The recharge button.
  void recharge();
  // The cancel button: closes the window.
  void cancel();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void onRecharge(uint32_t code, int cmd, const ZVUMXAnswer& answer);

  QLineEdit* cardNumber_ = nullptr;
  QLineEdit* cardPassword_ = nullptr;
  QPushButton* rechargeButton_ = nullptr;
  QLabel* info_ = nullptr;
  std::unique_ptr<WebAnswerRouter> router_;
};
