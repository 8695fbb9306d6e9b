// What the small account windows (sign-up, password recovery, recharge)
// share: their fixed frame, their text fields, and the log line each
// handled web answer gets.  The answer itself is logged, redacted, by the
// window's WebAnswerRouter; this line names the callback and the "return"
// the window acted on, never the answer's PIN or passwords.
//
// GUI thread only.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <cstdint>
#include <string>

#include "app/AppText.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/facade/ZVUMXAnswer.h"

// Titled, closable and minimisable, not resizable: 300 x 200.
inline void ZVApp_FixAccountWindow(QWidget& window) {
  window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                        Qt::WindowMinimizeButtonHint);
  window.setFixedSize(300, 200);
}

// A text field named for its outlet, with a hint; a secret one echoes as
// a password.
inline QLineEdit* ZVApp_AccountField(const char* name, const char* placeholder, bool secret, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setPlaceholderText(CodeText(placeholder));
  if (secret) field->setEchoMode(QLineEdit::Password);
  return field;
}

// "<name> Callback return[...]", or "failed" for a request no address
// answered.
inline void ZVApp_LogAccountCallback(const char* name, uint32_t code, const ZVUMXAnswer& answer) {
  if (code != 0) {
    ZVLog_Printf(0, "%s Callback failed (no address answered)", name);
    return;
  }
  const std::string ret = answer.IsObject() ? answer.Return() : std::string("(no JSON object)");
  ZVLog_Printf(0, "%s Callback return[%s]", name, ZVLog_Escape(ret).c_str());
}
