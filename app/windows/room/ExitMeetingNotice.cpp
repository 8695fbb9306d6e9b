/*
 * Turns the SDK's exit code into a window-modal notice, and closes the room window once that
 * notice is dismissed. ExitMeetingNoticeText picks the notice's sentence from the kick-out reason.
 */
#include "app/windows/room/ExitMeetingNotice.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <string>

#include "app/AppText.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/CGlobalEvents.h"

QString ExitMeetingNoticeText(std::optional<uint32_t> kick_out_reason) {
  // An empty optional compares unequal, so a reason the server never told gets the chair's
  // sentence.
  if (kick_out_reason == kCGlobalKickoutSignedInElsewhere) {
    return LibText("Your account signed in elsewhere; the meeting has ended here.");
  }
  // The server puts a member out for no other reason than a chair's
  // decision.
  return LibText("The chair removed you from the meeting.");
}

QMessageBox* ShowExitMeetingNotice(QWidget* window, int32_t code, std::optional<uint32_t> kick_out_reason) {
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
  box->setText(ExitMeetingNoticeText(kick_out_reason));
  box->addButton(LibText("OK"), QMessageBox::AcceptRole);
  // The QPointer keeps a window deleted before the notice finishes from being closed; with the
  // window as context, the connection also goes when the window does.
  QPointer<QWidget> owner(window);
  QObject::connect(box, &QMessageBox::finished, window, [owner] {
    if (owner) owner->close();
  });
  ZVLog_Printf(0, "ExitMeeting: %d, the meeting has ended (kick-out reason %s)", code,
               kick_out_reason ? std::to_string(*kick_out_reason).c_str() : "not told");
  // open() returns at once, and WA_DeleteOnClose frees the box when it closes.
  box->open();
  return box;
}
