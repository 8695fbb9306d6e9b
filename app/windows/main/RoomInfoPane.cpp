/*
 * Builds the shared room pane: selectable word-wrapped labels named after their fields, a larger
 * bold title, a form of the room's fields, and the subclass's button centred at the bottom, with
 * the participant and type rows hidden.
 */
#include "app/windows/main/RoomInfoPane.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppText.h"

namespace {

// Each label gets an object name so it can be found by name; its text can be selected with the
// mouse but not edited.
QLabel* Field(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

RoomInfoPane::RoomInfoPane(QPushButton* button, const char* objectName, QWidget* parent) : QWidget(parent) {
  setObjectName(QLatin1String(objectName));
  roomName = Field(this, "roomName");
  QFont big = roomName->font();
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  roomName->setFont(big);
  roomId = Field(this, "roomId");
  roomSubject = Field(this, "roomSubject");
  roomTime = Field(this, "roomTime");
  roomPeople = Field(this, "roomPeople");
  roomPeopleLabel = Field(this, "roomPeopleLabel");
  roomType = Field(this, "roomType");
  roomTypeLabel = Field(this, "roomTypeLabel");
  roomPeopleLabel->setText(CodeText("People:"));
  roomTypeLabel->setText(CodeText("Type:"));

  // Reparenting gives the pane ownership of the button, which is then deleted with the pane.
  button->setParent(this);
  button->setMinimumSize(160, 44);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(40, 40, 40, 40);
  layout->addWidget(roomName);
  layout->addSpacing(12);
  auto* form = new QFormLayout();
  // The id row has no caption and spans the form's full width.
  form->addRow(roomId);
  form->addRow(CodeText("Subject:"), roomSubject);
  form->addRow(CodeText("Time:"), roomTime);
  form->addRow(roomPeopleLabel, roomPeople);
  form->addRow(roomTypeLabel, roomType);
  layout->addLayout(form);
  layout->addStretch(1);
  layout->addWidget(button, 0, Qt::AlignHCenter);
  layout->addSpacing(30);

  for (QLabel* hidden : {roomPeople, roomPeopleLabel, roomType, roomTypeLabel}) hidden->hide();
}
