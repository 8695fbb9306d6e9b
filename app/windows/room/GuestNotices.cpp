/*
 * Opens window-modal notices on the room window, each under its own object name, so a second call
 * while one is open returns null. NewSheet makes the box with its OK button, and each caller sets
 * its icon and text. The ended-session notice also closes the room when it is dismissed.
 */
#include "app/windows/room/GuestNotices.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "app/AppText.h"
#include "app/ReconnectText.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

// A sheet of room named name, or null when one is open already.
QMessageBox* NewSheet(QWidget* room, const char* name) {
  // Only direct children are searched, so a box of that name deeper in the window does not count.
  if (room == nullptr || room->findChild<QMessageBox*>(QLatin1String(name), Qt::FindDirectChildrenOnly) != nullptr) {
    return nullptr;
  }
  auto* box = new QMessageBox(room);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QLatin1String(name));
  box->addButton(LibText("OK"), QMessageBox::AcceptRole);
  return box;
}

}  // namespace

QMessageBox* ShowShortenedNameNotice(QWidget* room, const QString& seen) {
  QMessageBox* box = NewSheet(room, "nameShortenedNotice");
  if (box == nullptr) return nullptr;
  box->setIcon(QMessageBox::Information);
  box->setText(LibText("Your name is too long for this server"));
  box->setInformativeText(LibText("The others see you as \"%1\".").arg(seen));
  ZVLog_Printf(0, "MeetingRoomWindow: the guest is told his shortened name");
  box->open();
  return box;
}

QMessageBox* ShowSessionEndedNotice(QWidget* room, int32_t code) {
  QMessageBox* box = NewSheet(room, "sessionEndedNotice");
  if (box == nullptr) return nullptr;
  box->setIcon(QMessageBox::Warning);
  box->setText(ReconnectEndedText(TextTable::kLib, code));
  QPointer<QWidget> owner(room);
  // The QPointer and the room as context keep the close from reaching a window that is already
  // deleted.
  QObject::connect(box, &QMessageBox::finished, room, [owner] {
    if (owner) owner->close();
  });
  ZVLog_Printf(0, "MeetingRoomWindow: the guest is told the meeting ended (%d)", code);
  box->open();
  return box;
}
