/*
 * Builds the other-room pane: a bold title at 1.5 times the default size, a form with the number
 * and a masked password field, and a centred join button, all children of the pane. A click on
 * join runs JoinMeeting, which passes the normalised number and the password on through
 * LastjoinMeeting. The main window sets the button's state through joinstate, both when the pane
 * is shown and when a meeting is entered or left.
 */
#include "app/windows/main/JoinInfoLastViewController.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppText.h"
#include "app/windows/main/RoomEntry.h"

JoinInfoLastViewController::JoinInfoLastViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("JoinInfoLastView"));
  join = new QPushButton(CodeText("Join Meeting"), this);
  join->setObjectName(QStringLiteral("join"));
  join->setMinimumSize(160, 44);
  // Enter in the number or the password joins (WindowKeys presses a pane's
  // marked button from the pane's own fields only).
  join->setDefault(true);
  roomId = new QLineEdit(this);
  roomId->setObjectName(QStringLiteral("roomId"));
  roomPass = new QLineEdit(this);
  roomPass->setObjectName(QStringLiteral("roomPass"));
  roomPass->setEchoMode(QLineEdit::Password);

  auto* title = new QLabel(CodeText("Join Other Room"), this);
  QFont big = title->font();
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  title->setFont(big);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(40, 40, 40, 40);
  layout->addWidget(title);
  layout->addSpacing(12);
  auto* form = new QFormLayout();
  form->addRow(CodeText("Meeting NO.:"), roomId);
  form->addRow(CodeText("Password:"), roomPass);
  layout->addLayout(form);
  layout->addStretch(1);
  layout->addWidget(join, 0, Qt::AlignHCenter);
  layout->addSpacing(30);
  connect(join, &QPushButton::clicked, this, &JoinInfoLastViewController::JoinMeeting);
}

void JoinInfoLastViewController::joinstate(bool enabled) { join->setEnabled(enabled); }

void JoinInfoLastViewController::JoinMeeting() {
  // A click only arrives while the button is enabled, so this flip disables it. If either field is
  // empty it returns with the button still disabled, until joinstate turns it on again.
  join->setEnabled(!join->isEnabled());
  if (roomId->text().isEmpty() || roomPass->text().isEmpty()) return;
  // An unreadable number still goes out as the decimal text of whatever ZVMain_WholeNumber gives
  // for it.
  const QString id = QString::number(ZVMain_WholeNumber(roomId->text()));
  const QString pass = roomPass->text();
  emit LastjoinMeeting(this, id, pass);
}
