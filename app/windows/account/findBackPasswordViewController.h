// The password recovery window, opened from the login window's "forget
// password": the user gives his account's mobile number or e-mail address
// and asks for a dynamic password (command 30); the service sends the PIN
// to him and also returns it in its answer; with the PIN and the new
// password typed twice the window checks both here and sends command 31,
// which names the account and the new password only.  Both checks in the
// client are the service's design.  Of the answer only the PIN is kept;
// neither the PIN nor a password is ever logged.
//
// GUI thread only; an application context must be installed.  Each
// command has a receiver of its own, so a request no address answered
// (which names no command) reaches the step that asked.  Closing the
// window stops the countdown and drops the answers still to come.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class PinCountdown;
class QLineEdit;
class QPushButton;
class WebAnswerRouter;
class ZVUMXAnswer;

class findBackPasswordViewController : public QWidget {
  Q_OBJECT

 public:
  explicit findBackPasswordViewController(QWidget* parent = nullptr);
  ~findBackPasswordViewController() override;

  // The PIN button: command 30 with the account text as typed (no check
  // here; the service answers an empty one with "404").
  void findSendMsg();
  // The submit button: the passwords, then the PIN, then command 31.
  void changePassword();

  PinCountdown& countdown() { return *countdown_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void findReleseTime();
  void onDynamicPass(uint32_t code, int cmd, const ZVUMXAnswer& answer);
  void onEditPassword(uint32_t code, int cmd, const ZVUMXAnswer& answer);

  QLineEdit* findMphoneOrEmail_ = nullptr;
  QPushButton* findGetMsg_ = nullptr;
  QLineEdit* findRegisterNumber_ = nullptr;
  QLineEdit* findNewFirstPWD_ = nullptr;
  QLineEdit* findNewSecondPWD_ = nullptr;
  QPushButton* findRegisterButton_ = nullptr;
  PinCountdown* countdown_ = nullptr;
  // "dynamicPass" of the latest "200" of command 30: the PIN to expect;
  // none before one, or when that answer carried none.
  std::optional<QString> dynamicPass_;
  std::unique_ptr<WebAnswerRouter> sendDynamicPass_;
  std::unique_ptr<WebAnswerRouter> editPassword_;
};
