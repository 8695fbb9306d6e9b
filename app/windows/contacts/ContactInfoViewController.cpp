/*
 * Builds the contact detail pane's widgets in one grid and runs its show / edit toggle. The
 * constructor lays the four value fields out editable and enabled, then viewDidLoad inverts them
 * to read-only and disabled and hides the four separators. Each press of the edit button inverts
 * the name field, and the mobile field unless contactOrGroup is 0; the press that ends an edit
 * emits the four values. leaveEditing performs the same inversion without emitting, so the owner
 * can drop an edit whose entry is gone.
 */
#include "app/windows/contacts/ContactInfoViewController.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/AppText.h"

namespace {

// Editable, enabled and frameless as laid out; viewDidLoad inverts the
// first two.
QLineEdit* valueField(QWidget* parent, const char* name) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString::fromLatin1(name));
  field->setReadOnly(false);
  field->setEnabled(true);
  field->setFrame(false);
  return field;
}

QFrame* separator(QWidget* parent, const char* name) {
  auto* line = new QFrame(parent);
  line->setObjectName(QString::fromLatin1(name));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QLabel* caption(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(CodeText(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

// Flips rather than sets, so two calls give back the field's first state; the pane depends on that
// pairing: one call in viewDidLoad, then one for each edit press or leaveEditing.
void invertEditable(QLineEdit* field) {
  field->setReadOnly(!field->isReadOnly());
  field->setEnabled(!field->isEnabled());
}

}  // namespace

ContactInfoViewController::ContactInfoViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("ContactInfoView");
  imageView = new QLabel(this);
  imageView->setObjectName("imageView");
  imageView->setProperty("imageName", QStringLiteral("通讯录详情_u147"));
  imageView->setFixedSize(80, 80);
  imageView->setFrameShape(QFrame::StyledPanel);
  imageView->setAlignment(Qt::AlignCenter);

  username = valueField(this, "username");
  QFont big = username->font();
  // Scales whatever size the field's font has, e.g. 10 points become 14.
  big.setPointSizeF(big.pointSizeF() * 1.4);
  username->setFont(big);
  mphone = valueField(this, "mphone");
  email = valueField(this, "email");
  remark = valueField(this, "remark");
  shouji = caption(this, "shouji", "Mobile");
  youxiang = caption(this, "youxiang", "E-mail");
  beizhu = caption(this, "beizhu", "Remark");
  l1 = separator(this, "l1");
  l2 = separator(this, "l2");
  l3 = separator(this, "l3");
  l4 = separator(this, "l4");

  changeInfoButton = new QPushButton(CodeText("Edit"), this);
  changeInfoButton->setObjectName("changeInfoButton");
  deleteButton = new QPushButton(CodeText("Delete"), this);
  deleteButton->setObjectName("deleteButton");
  connect(changeInfoButton, &QPushButton::clicked, this, &ContactInfoViewController::changedInfoButton);
  connect(deleteButton, &QPushButton::clicked, this, &ContactInfoViewController::deleteButtonAction);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(24, 24, 24, 24);
  grid->setVerticalSpacing(8);
  grid->addWidget(imageView, 0, 0, 2, 1);
  grid->addWidget(username, 0, 1, 2, 1);
  grid->addWidget(l1, 2, 0, 1, 2);
  grid->addWidget(shouji, 3, 0);
  grid->addWidget(mphone, 3, 1);
  grid->addWidget(l2, 4, 0, 1, 2);
  grid->addWidget(youxiang, 5, 0);
  grid->addWidget(email, 5, 1);
  grid->addWidget(l3, 6, 0, 1, 2);
  grid->addWidget(beizhu, 7, 0);
  grid->addWidget(remark, 7, 1);
  grid->addWidget(l4, 8, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(changeInfoButton);
  buttons->addWidget(deleteButton);
  grid->addLayout(buttons, 9, 0, 1, 2);
  grid->setRowStretch(10, 1);
  grid->setColumnStretch(1, 1);
  // Runs only after every field and separator exists, since it touches them all.
  viewDidLoad();
}

void ContactInfoViewController::viewDidLoad() {
  shouldSelectOutline = true;
  // The toggle never inverts email and remark again, so after this they stay read-only and
  // disabled.
  for (QLineEdit* field : {username, mphone, email, remark}) invertEditable(field);
  state = false;
  for (QFrame* line : {l1, l2, l3, l4}) line->hide();
}

void ContactInfoViewController::deleteButtonAction() { emit backTheContactArray(this); }

void ContactInfoViewController::changedInfoButton() {
  shouldSelectOutline = false;
  invertEditable(username);
  username->setFrame(!username->hasFrame());
  // A group, department or filler (0) edits only its name; a contact, member or fixed group also
  // edits the mobile number. contactOrGroup must keep its value between the two presses, or
  // leaveEditing, so that the second inversion touches the same fields as the first.
  if (contactOrGroup != 0) {
    invertEditable(mphone);
    mphone->setFrame(!mphone->hasFrame());
  }
  // A set state means this press ends an edit: the fields have just been made read-only again, and
  // their current texts are handed on, email and remark as they were shown.
  if (state) {
    shouldSelectOutline = true;
    const QVariantMap values{
        {"name", username->text()}, {"mphone", mphone->text()}, {"email", email->text()}, {"remark", remark->text()}};
    emit backTheTheChangedContactDictionary(this, values);
  }
  state = !state;
  // While the card is edited, Enter in its fields saves as the second
  // click does (WindowKeys); a card only shown has nothing to submit.
  changeInfoButton->setDefault(state);
}

void ContactInfoViewController::leaveEditing() {
  // With no edit under way, going on would invert the shown fields into editable ones.
  if (!state) return;
  invertEditable(username);
  username->setFrame(!username->hasFrame());
  if (contactOrGroup != 0) {
    invertEditable(mphone);
    mphone->setFrame(!mphone->hasFrame());
  }
  shouldSelectOutline = true;
  state = false;
}
