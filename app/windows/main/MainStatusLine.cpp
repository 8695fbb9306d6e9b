#include "app/windows/main/MainStatusLine.h"

#include <QTime>

#include "app/AppEvents.h"
#include "app/ReconnectText.h"
#include "av_com/comHelper/ZVLog.h"

MainStatusLine::MainStatusLine(AppEvents& events, QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("statusLine"));
  setWordWrap(true);
  connect(&events, &AppEvents::OnReconnecting, this, [this](int32_t) { Reconnecting(0); });
  connect(&events, &AppEvents::OnReconnectWait, this, [this](uint32_t wait_ms, int32_t) { Reconnecting(wait_ms); });
  connect(&events, &AppEvents::OnLoginRoomOK, this, &MainStatusLine::Back);
  connect(&events, &AppEvents::OnRoomList, this, &MainStatusLine::Back);
  // The user left the room while the SDK tried: the attempts end with it.
  connect(&events, &AppEvents::logoutRoomOK, this, &MainStatusLine::Back);
  // A refusal while nothing was lost belongs to a join, whose own window
  // shows it.
  connect(&events, &AppEvents::OnLoginError, this, [this](int32_t code) {
    if (reconnecting_) Ended(code);
  });
  connect(&events, &AppEvents::roomLost, this, &MainStatusLine::RoomLost);
}

QString MainStatusLine::EndText(int32_t code) { return ReconnectEndReason(code); }

void MainStatusLine::Reconnecting(uint32_t next_try_ms) {
  reconnecting_ = true;
  setText(ReconnectingText(TextTable::kCode, next_try_ms, QTime::currentTime()));
}

void MainStatusLine::Back() {
  if (!reconnecting_) return;
  reconnecting_ = false;
  clear();
}

void MainStatusLine::RoomLost(int32_t code) {
  Ended(code);
  // The room window closes with it: the line says the meeting was left,
  // not only why.
  setText(ReconnectEndedText(TextTable::kCode, code));
}

void MainStatusLine::Ended(int32_t code) {
  reconnecting_ = false;
  setText(EndText(code));
  ZVLog_Printf(0, "MainViewController: the lost session ended (%d)", code);
}
