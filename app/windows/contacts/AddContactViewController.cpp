/*
 * Builds a fixed-size window with two tabs, one for adding a contact and one for adding a contact
 * group, and sends its web requests through requests_. Each non-spontaneous show calls
 * viewWillAppear, which fixes the size and asks for the user's groups. contactsGetAnswer turns a
 * 200 answer into contactInfoArray_, copies it into comboBoxArray_ and refills the three group
 * boxes. Picking a group in a box stores its id as text in firstID, secondID or thirdID, and the
 * plus/minus buttons show or hide the second and third boxes. Add checks the current tab, joins
 * the picked ids with commas and sends the edit request; a 200 answer posts reload and closes the
 * window, and any other answer opens the failure sheet unless one is already open.
 */
#include "app/windows/contacts/AddContactViewController.h"

#include <limits>

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/AppText.h"
#include "app/IWebApi.h"
#include "app/Notice.h"
#include "app/model/DeptMemberMerge.h"
#include "app/windows/contacts/ContactData.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/facade/ZVUMXAnswer.h"

namespace {

// Applied through setFixedSize on every appearance, so the window keeps this size however the user
// drags it.
constexpr int kWidth = 400;
constexpr int kHeight = 300;
// Compared with the text's length in QString characters only; which characters they are is not
// checked here.
constexpr qsizetype kPhoneLength = 11;
// These names are stored in the button's "imageName" property and read back by imageOf, so they
// also serve as each plus/minus button's state.
const QString kAddImage = QStringLiteral("NSAddTemplate");
const QString kRemoveImage = QStringLiteral("NSMenuMixedStateTemplate");

// NoInsert stops a typed name from becoming a new item, so the items always match comboBoxArray_
// index for index; the "identifier" property, not the object name, decides which id field a pick
// writes.
QComboBox* groupBox(QWidget* parent, const char* outlet, const char* identifier) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(outlet));
  box->setProperty("identifier", QString::fromLatin1(identifier));
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setMinimumWidth(160);
  return box;
}

QToolButton* plusMinus(QWidget* parent, const char* outlet) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(outlet));
  return button;
}

// The image of a plus / minus button and the sign that stands for it.
void setImage(QToolButton* button, const QString& image) {
  button->setProperty("imageName", image);
  // Any image other than kAddImage shows the minus sign.
  button->setText(image == kAddImage ? QStringLiteral("+") : QStringLiteral("\u2212"));
}

// Empty for a button that was never given an image, which then counts as showing minus in
// addComboBox.
QString imageOf(const QToolButton* button) { return button->property("imageName").toString(); }

}  // namespace

AddContactViewController::AddContactViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("AddContactViewController");
  setWindowTitle(CodeText("Add Contact"));
  // Titled, closable and miniaturisable; the size is fixed.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);

  tabView = new QTabWidget(this);
  tabView->setObjectName("tabView");

  auto* contactTab = new QWidget(tabView);
  contactTab->setObjectName("contact");
  contactName = new QLineEdit(contactTab);
  contactName->setObjectName("contactName");
  contactMphone = new QLineEdit(contactTab);
  contactMphone->setObjectName("contactMphone");
  firstComboBox = groupBox(contactTab, "firstComboBox", "firstComboBox");
  secondComboBox = groupBox(contactTab, "secondComboBox", "secondComboBox");
  // The identifier is spelt "thirdComboBox", unlike the object name; comboBoxSelectionDidChange
  // matches this spelling.
  thirdComboBOX = groupBox(contactTab, "thirdComboBOX", "thirdComboBox");
  firstAddButton = plusMinus(contactTab, "firstAddButton");
  secondAddButton = plusMinus(contactTab, "secondAddButton");
  setImage(firstAddButton, kAddImage);
  setImage(secondAddButton, kAddImage);
  auto* contactForm = new QFormLayout(contactTab);
  contactForm->addRow(CodeText("Name"), contactName);
  contactForm->addRow(CodeText("Mobile"), contactMphone);
  auto* firstRow = new QHBoxLayout;
  firstRow->addWidget(firstComboBox, 1);
  firstRow->addWidget(firstAddButton);
  contactForm->addRow(CodeText("Group"), firstRow);
  auto* secondRow = new QHBoxLayout;
  secondRow->addWidget(secondComboBox, 1);
  secondRow->addWidget(secondAddButton);
  // Blank labels keep the extra boxes aligned under the "Group" row.
  contactForm->addRow(QString(), secondRow);
  contactForm->addRow(QString(), thirdComboBOX);
  tabView->addTab(contactTab, CodeText("Contact"));

  auto* groupTab = new QWidget(tabView);
  groupTab->setObjectName("group");
  groupName = new QLineEdit(groupTab);
  groupName->setObjectName("groupName");
  auto* groupForm = new QFormLayout(groupTab);
  groupForm->addRow(CodeText("Group name"), groupName);
  tabView->addTab(groupTab, CodeText("Group"));

  info = new QLabel(this);
  info->setObjectName("info");
  addButton = new QPushButton(CodeText("Add"), this);
  addButton->setObjectName("addButton");
  // Enter on either tab adds (WindowKeys presses a form's marked button).
  addButton->setDefault(true);
  cancelButton = new QPushButton(CodeText("Cancel"), this);
  cancelButton->setObjectName("cancelButton");

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(info, 1);
  buttons->addWidget(cancelButton);
  buttons->addWidget(addButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabView, 1);
  layout->addLayout(buttons);

  connect(firstAddButton, &QToolButton::clicked, this, &AddContactViewController::addComboBox);
  connect(secondAddButton, &QToolButton::clicked, this, &AddContactViewController::secondAddComboBox);
  connect(addButton, &QPushButton::clicked, this, &AddContactViewController::addContactButton);
  connect(cancelButton, &QPushButton::clicked, this, &AddContactViewController::cancel);
  for (QComboBox* box : {firstComboBox, secondComboBox, thirdComboBOX}) {
    connect(box, &QComboBox::currentIndexChanged, this, [this, box] { comboBoxSelectionDidChange(box); });
    // A typed name picks the group of that name.
    connect(box->lineEdit(), &QLineEdit::editingFinished, this, [this, box] {
      // Exact, case-sensitive match against comboBoxArray_, and the first equal name wins; an
      // unknown name leaves the index and the stored id unchanged.
      const int index = indexOfItemWithStringValue(box->currentText());
      if (index >= 0) box->setCurrentIndex(index);
    });
  }

  // viewDidLoad
  groups_.clear();
  // Only the first box shows at start, which matches the plus sign both buttons were given above.
  secondComboBox->hide();
  thirdComboBOX->hide();
  secondAddButton->hide();
}

AddContactViewController::~AddContactViewController() = default;

void AddContactViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A restore from the dock is no new appearance.
  if (!event->spontaneous()) viewWillAppear();
}

void AddContactViewController::viewWillAppear() {
  setFixedSize(kWidth, kHeight);
  // The groups are fetched again on every appearance, so groups added elsewhere show up the next
  // time the window opens.
  initContactInfoArray();
}

bool AddContactViewController::userId(uint32_t* id) const {
  const qint64 value = ZVApp_IdValue(userInfoDic_.value("userId"));
  // A negative id or one above 4294967295 is logged and refused, so no request goes out with a
  // truncated id.
  if (value < 0 || value > std::numeric_limits<uint32_t>::max()) {
    ZVLog_Printf(0, "AddContactViewController: user id %lld cannot be sent", static_cast<long long>(value));
    return false;
  }
  *id = static_cast<uint32_t>(value);
  return true;
}

void AddContactViewController::initContactInfoArray() {
  IWebApi* web = AppContext::current().webApi;
  uint32_t user = 0;
  // Without the web API or a usable id nothing is sent, and the boxes keep whatever they showed
  // before.
  if (web == nullptr || !userId(&user)) return;
  requests_.send([&](zVUMXWebServicesDelegate* d) { web->UMXWebServicesAPI_ContactsGet(user, d); },
                 [this](uint32_t code, const ZVUMXAnswer& a) { contactsGetAnswer(code, a); });
}

void AddContactViewController::contactsGetAnswer(uint32_t code, const ZVUMXAnswer& answer) {
  // Transport failures are dropped unlogged; a non-200 answer is logged and then dropped, so the
  // previous groups stay offered.
  if (code != 0) return;
  ZVLog_Printf(0, "ContactsGet Callback return[%s]", answer.Return().c_str());
  if (!answer.Is("200")) return;
  contactInfoArray_ = contactGroupsFromAnswer(answer);
  initComboBoxArray();
}

void AddContactViewController::initComboBoxArray() {
  // Made anew for each answer: appended to, the offer grew by every show.
  // Every group is offered: the first is a group like any other (a new
  // user's only one), and without it he could add no contact at all.
  comboBoxArray_ = contactInfoArray_;
  reloadComboBoxes();
}

void AddContactViewController::reloadComboBoxes() {
  QString* ids[] = {&firstID, &secondID, &thirdID};
  QComboBox* boxes[] = {firstComboBox, secondComboBox, thirdComboBOX};
  for (int b = 0; b < 3; ++b) {
    QComboBox* box = boxes[b];
    // Blocking signals keeps clear() and addItem() from firing comboBoxSelectionDidChange, which
    // would overwrite the stored ids while the boxes are being refilled.
    const QSignalBlocker quiet(box);
    box->clear();
    for (const QVariant& group : comboBoxArray_) box->addItem(group.toMap().value("NAME").toString());
    // A group picked before stays picked while it is still offered.
    int keep = -1;
    // The last group with the stored id wins. Example: groups {ID 5 "Work", ID 7 "Home"} with
    // secondID "7" give keep 1; an empty firstID gives keep 0 and firstID "5"; a thirdID of "9" is
    // cleared and its box left empty.
    for (int i = 0; i < comboBoxArray_.size() && !ids[b]->isEmpty(); ++i) {
      if (idText(comboBoxArray_[i].toMap().value("ID")) == *ids[b]) keep = i;
    }
    // The first box never starts empty while the user has groups: an add
    // without a group would only be refused.
    if (keep < 0 && b == 0 && !comboBoxArray_.isEmpty()) {
      keep = 0;
      *ids[b] = idText(comboBoxArray_[0].toMap().value("ID"));
    }
    if (keep < 0) ids[b]->clear();
    box->setCurrentIndex(keep);
    // On an editable box index -1 does not clear the typed text, so it is emptied here.
    if (keep < 0) box->setEditText(QString());
  }
}

int AddContactViewController::indexOfItemWithStringValue(const QString& text) const {
  for (int i = 0; i < comboBoxArray_.size(); ++i) {
    if (comboBoxArray_[i].toMap().value("NAME").toString() == text) return i;
  }
  return -1;
}

void AddContactViewController::comboBoxSelectionDidChange(QComboBox* box) {
  const int index = box->currentIndex();
  // Guards against -1 from a cleared box and against an index beyond the groups.
  if (index < 0 || index >= comboBoxArray_.size()) return;
  const QString id = idText(comboBoxArray_[index].toMap().value("ID"));
  const QString identifier = box->property("identifier").toString();
  if (identifier == QLatin1String("firstComboBox")) {
    firstID = id;
  } else if (identifier == QLatin1String("secondComboBox")) {
    secondID = id;
  } else if (identifier == QLatin1String("thirdComboBox")) {
    thirdID = id;
  }
}

void AddContactViewController::addComboBox() {
  // Collapsing hides both extra boxes but keeps their ids; addContactButton ignores those ids
  // because it checks whether each box is hidden.
  if (imageOf(firstAddButton) == kAddImage) {
    setImage(firstAddButton, kRemoveImage);
    secondComboBox->show();
    secondAddButton->show();
  } else {
    setImage(firstAddButton, kAddImage);
    secondComboBox->hide();
    thirdComboBOX->hide();
    secondAddButton->hide();
  }
  // Resyncs the second button with the third box; after a collapse the third box is hidden, so the
  // button shows plus.
  setImage(secondAddButton, thirdComboBOX->isHidden() ? kAddImage : kRemoveImage);
}

void AddContactViewController::secondAddComboBox() {
  thirdComboBOX->setHidden(!thirdComboBOX->isHidden());
  setImage(secondAddButton, thirdComboBOX->isHidden() ? kAddImage : kRemoveImage);
}

void AddContactViewController::showInfo(const char* key) { ShowNotice(info, CodeText(key)); }

void AddContactViewController::addContactButton() {
  IWebApi* web = AppContext::current().webApi;
  // The tab is told apart by its page's object name; a page named anything other than "contact" or
  // "group" makes Add do nothing.
  const QString tab = tabView->currentWidget() != nullptr ? tabView->currentWidget()->objectName() : QString();
  if (tab == QLatin1String("contact")) {
    if (contactName->text().isEmpty() || contactMphone->text().isEmpty()) {
      showInfo("Username or Phonenumber can not be empty");
      return;
    }
    if (contactMphone->text().size() != kPhoneLength) {
      showInfo("Wrong Phone number");
      return;
    }
    // Without a group the service refuses the contact: say so before
    // sending anything.
    if (firstID.isEmpty()) {
      showInfo("Select at least one group");
      return;
    }
    // Example: firstID "3", a shown second box with "8" and a hidden third box with "12" give
    // "3,8"; the third id counts only while the second box is shown too.
    groups_ = firstID;
    // A box that is shown but left empty adds nothing.
    if (!secondComboBox->isHidden() && !secondID.isEmpty()) groups_ += "," + secondID;
    if (!secondComboBox->isHidden() && !thirdComboBOX->isHidden() && !thirdID.isEmpty()) groups_ += "," + thirdID;
    // A list that is only "0" is cleared, and then nullptr is passed in place of the group text.
    if (groups_ == QLatin1String("0")) groups_.clear();
    uint32_t user = 0;
    if (web == nullptr || !userId(&user)) return;
    // The byte arrays are kept in locals so that the constData pointers stay valid while the
    // request is issued.
    const QByteArray name = contactName->text().toUtf8();
    const QByteArray phone = contactMphone->text().toUtf8();
    const QByteArray groups = groups_.toUtf8();
    const bool withGroups = !groups_.isEmpty();
    requests_.send(
        [&](zVUMXWebServicesDelegate* d) {
          web->UMXWebServicesAPI_ContactsEdit(name.constData(), phone.constData(), user, 0,
                                              withGroups ? groups.constData() : nullptr, d);
        },
        [this](uint32_t code, const ZVUMXAnswer& a) { addAnswer(code, a, "ContactsEdit"); });
  } else if (tab == QLatin1String("group")) {
    if (groupName->text().isEmpty()) {
      showInfo("Groupname can not be empty");
      return;
    }
    uint32_t user = 0;
    if (web == nullptr || !userId(&user)) return;
    const QByteArray name = groupName->text().toUtf8();
    requests_.send(
        [&](zVUMXWebServicesDelegate* d) { web->UMXWebServicesAPI_ContactsGroupEdit(0, user, name.constData(), d); },
        [this](uint32_t code, const ZVUMXAnswer& a) { addAnswer(code, a, "ContactsGroupEdit"); });
  }
}

void AddContactViewController::addAnswer(uint32_t code, const ZVUMXAnswer& answer, const char* logName) {
  // Both outcomes are logged with their code and return text before they are acted on.
  ZVLog_Printf(0, "%s Callback code[%u] return[%s]", logName, code, answer.Return().c_str());
  if (code == 0 && answer.Is("200")) {
    // Listeners get reload before the window closes; with WA_DeleteOnClose set by the opener,
    // close() also ends the window.
    emit AppContext::current().events->reload();
    close();
    return;
  }
  alertShowWithBool(false);
}

void AddContactViewController::alertShowWithBool(bool ok) {
  // A true argument does nothing. failureSheet_ is a QPointer that goes null once the sheet
  // deletes itself on close, so repeated failures reuse the open sheet and a later one opens a new
  // sheet.
  if (ok || failureSheet_) return;
  auto* alert = new QMessageBox(this);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setObjectName("failureSheet");
  alert->setText(CodeText("Add Failed"));
  alert->setInformativeText(CodeText("Select at least one group"));
  alert->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
  alert->addButton(CodeText("Cancel"), QMessageBox::AcceptRole);
  failureSheet_ = alert;
  // open() shows the box window-modal and returns at once; its only button closes it.
  alert->open();
}

void AddContactViewController::cancel() { close(); }
