// The account sign-up window, opened from the login window's "Sign up"
// button: the user types a mobile number or an e-mail address and asks for
// a PIN; the window checks the address, asks the web API whether the name
// is free (command 3), has the service send a PIN (command 25), counts
// down before another PIN may be asked, and, with the PIN and the password
// typed twice, registers the account (command 1).  Every outcome is a
// short notice on one of its two buttons; a made account is also handed to
// the login window ("accountRegistered"), which offers it.
//
// The PIN is compared here with the one the service's answer carries: that
// is the service's design.  Neither the PIN nor a password is ever logged.
//
// GUI thread only; an application context must be installed.  Each step
// has a receiver of its own, so an answer, and a request no address
// answered (which names no command), reaches the step that asked.  Closing
// the window stops the countdown and drops the answers still to come, but
// for the registration's: its receiver is the request's own and outlives
// the window, so an account made after the user closed the window is still
// handed to the login window.
#pragma once

#include <QPointer>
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

class registerAccountViewController : public QWidget {
  Q_OBJECT
  friend class RegistrationReceiver;

 public:
  enum class AddressKind { kInvalid, kEmail, kMobile };
  // An e-mail address holds "@" and "." (anywhere, in any order); a mobile
  // number is exactly 11 digits "0" to "9"; anything else is invalid.
  static AddressKind addressKind(const QString& address);

  explicit registerAccountViewController(QWidget* parent = nullptr);
  ~registerAccountViewController() override;

  // The PIN button: checks the address and sends the name check.
  void sendMsgAndSixtySeconds();
  // The submit button: checks the passwords and the PIN, then registers.
  void registerAccount();

  PinCountdown& countdown() { return *countdown_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void UserVerifyCodeGet();
  void releseTime();
  void onNameCheck(uint32_t code, int cmd, const ZVUMXAnswer& answer);
  void onPin(uint32_t code, int cmd, const ZVUMXAnswer& answer);
  // The registration's answer on the window (the receiver handed the
  // made account on already).
  void onRegister(uint32_t code, const ZVUMXAnswer& answer);
  // A refusal of the name check or the PIN request: its notice, and the
  // address entry open again.
  void backToAddress(const QString& notice);

  QLineEdit* mphoneOrEmail_ = nullptr;
  QPushButton* getMsg_ = nullptr;
  QLineEdit* registerNumber_ = nullptr;
  QLineEdit* firstPwd_ = nullptr;
  QLineEdit* secondPwd_ = nullptr;
  QPushButton* registerButton_ = nullptr;
  PinCountdown* countdown_ = nullptr;
  // "return" of the last name check.
  QString isRegisterOrNotBack_;
  // The PIN of the last "200" of command 25; none until then, or when that
  // answer carried none.
  std::optional<QString> dynamicPass_;
  std::unique_ptr<WebAnswerRouter> nameCheck_;
  std::unique_ptr<WebAnswerRouter> pin_;
};
