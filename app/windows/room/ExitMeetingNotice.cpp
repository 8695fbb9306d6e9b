#include "app/windows/room/ExitMeetingNotice.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "app/AppText.h"
#include "av_com/comHelper/ZVLog.h"

QMessageBox* ShowExitMeetingNotice(QWidget* window, int32_t code) {
  if (window == nullptr || code == kExitOwnLeave) return nullptr;
  if (code != kExitKickedOut) {
    ZVLog_Printf(0, "ExitMeeting: code %d is not known; the room window stays", code);
    return nullptr;
  }
  // The link can end twice (kick-out, then the server's log-out): one
  // notice is enough.
  if (window->findChild<QMessageBox*>(QStringLiteral("exitMeetingNotice"), Qt::FindDirectChildrenOnly) != nullptr) {
    return nullptr;
  }
  auto* box = new QMessageBox(window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("exitMeetingNotice"));
  box->setIcon(QMessageBox::Warning);
  box->setText(LibText("Had been kick out"));
  box->addButton(LibText("OK"), QMessageBox::AcceptRole);
  QPointer<QWidget> owner(window);
  QObject::connect(box, &QMessageBox::finished, window, [owner] {
    if (owner) owner->close();
  });
  ZVLog_Printf(0, "ExitMeeting: %d, the meeting has ended", code);
  box->open();
  return box;
}
