/*
 * Builds the meeting creation form and keeps the chosen type, picture quality and number of people
 * as the web API's numbers in type_, rank_ and numberOfPeople_. Create asks the web API for the
 * fee through router_, and every answer comes back to onAnswer. A "200" answer fills the three
 * money texts, and performInfo opens the summary with a MeetingInfo built from the fields, the
 * stored time texts and those money texts. The invitee chooser gets the shared contact list, the
 * current names and the count, and hands the names back through backThecreateNamesWithComma, the
 * one method here that enables Create. Each showing that is not a return from the minimised state
 * resets the boxes, the times and the button through viewWillAppear.
 */
#include "app/windows/create/CreateSubViewController.h"

#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <charconv>
#include <limits>

#include "app/AppContext.h"
#include "app/AppText.h"
#include "app/IWebApi.h"
#include "app/Notice.h"
#include "app/ShareUserInfo.h"
#include "app/WindowTie.h"
#include "app/windows/create/CreateInfoShowViewController.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

// The command number onAnswer looks for: an answer with code 0 that names any other command is
// ignored.
constexpr int kCommandRoomCreateFee = 10;
// The end time a new form proposes: three hours after the start.
constexpr qint64 kDefaultLengthSeconds = 10800;

// A number of the fee answer as its text: the shortest text that reads back
// as the same value ("100", "70.5", "-0.5").
QString MoneyText(double value) {
  char buffer[64];
  // Without a format argument std::to_chars writes the shortest decimal text that reads back as
  // the same double, so 100.0 becomes "100" and 70.5 becomes "70.5"; 64 bytes holds any such text,
  // and on an error the result is "0", never a partial text.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (result.ec != std::errc()) return QStringLiteral("0");
  return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

// The people box's typed number; saturates rather than wrapping.
int32_t IntegerOf(const QString& digits) {
  // A blank people box counts as 0 people.
  if (digits.isEmpty()) return 0;
  bool ok = false;
  const qulonglong value = digits.toULongLong(&ok);
  // The text reaching here holds digits only, so toULongLong fails only when the value is too
  // large for it. Both that case and anything above INT32_MAX give INT32_MAX, so "99999999999" is
  // sent as 2147483647 and never wraps to a negative count.
  if (!ok || value > static_cast<qulonglong>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

// The "identifier" property is how comboBoxSelectionDidChange tells the type box from the rank
// box, so these strings must match the ones tested there.
QComboBox* MakeBox(QWidget* owner, const char* objectName, const char* identifier, const QStringList& items) {
  auto* box = new QComboBox(owner);
  box->setObjectName(objectName);
  box->setProperty("identifier", QString::fromLatin1(identifier));
  box->addItems(items);
  return box;
}

}  // namespace

CreateSubViewController::CreateSubViewController(QWidget* parent)
    : QWidget(parent),
      router_([this](uint32_t code, int cmd, const ZVUMXAnswer& answer) { onAnswer(code, cmd, answer); }) {
  setObjectName("CreateSubViewController");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(CodeText("Create Meeting"));
  // Titled, closable, miniaturisable, not resizable.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint);
  setFixedSize(300, 200);

  meetingName_ = new QLineEdit(this);
  meetingName_->setObjectName("meetingName");
  meetingName_->setPlaceholderText(CodeText("Meeting Name"));
  meetingSubname_ = new QLineEdit(this);
  meetingSubname_->setObjectName("meetingSubname");
  meetingSubname_->setPlaceholderText(CodeText("Subject"));

  // The lists come from the lazily built data methods. Their item order is what
  // comboBoxSelectionDidChange and noDeafultPeopleNumber turn into numbers.
  typeComboBox_ = MakeBox(this, "typeComboBox", "type", dataType());
  RankComboBox_ = MakeBox(this, "RankComboBox", "rank", dataRank());
  numberOfPeopleComboBox_ = MakeBox(this, "numberOfPeopleComboBox", "numberOfPeople", dataNumberOfPeople());
  numberOfPeopleComboBox_->setEditable(true);
  // NoInsert keeps a typed number out of the list, so index i keeps naming the list's (i+1)*10
  // people.
  numberOfPeopleComboBox_->setInsertPolicy(QComboBox::NoInsert);
  // Typing "3" means 3, not the list's "30" completed in line.
  numberOfPeopleComboBox_->setCompleter(nullptr);
  // With no item selected the box starts blank, which is the test viewWillAppear uses to recognise
  // a new form.
  numberOfPeopleComboBox_->setCurrentIndex(-1);
  connect(typeComboBox_, &QComboBox::currentIndexChanged, this, [this] { comboBoxSelectionDidChange(typeComboBox_); });
  connect(RankComboBox_, &QComboBox::currentIndexChanged, this, [this] { comboBoxSelectionDidChange(RankComboBox_); });
  // The people box acts when its edit ends and when an item is chosen.
  connect(numberOfPeopleComboBox_->lineEdit(), &QLineEdit::editingFinished, this,
          &CreateSubViewController::noDeafultPeopleNumber);
  // activated fires even when the same item is chosen again, so a typed text replaced by a list
  // item is always re-read.
  connect(numberOfPeopleComboBox_, &QComboBox::activated, this, &CreateSubViewController::noDeafultPeopleNumber);

  auto picker = [this](const char* name) {
    auto* edit = new QDateTimeEdit(this);
    edit->setObjectName(name);
    // The pickers show the same format the request's time texts use, so the user sees exactly what
    // is sent.
    edit->setDisplayFormat(QString::fromLatin1(kTimeFormat));
    edit->setCalendarPopup(true);
    edit->setTimeSpec(Qt::LocalTime);
    return edit;
  };
  startTime_ = picker("startTime");
  endTime_ = picker("endTime");
  // Both changes run the same step: the end's minimum follows the start.
  connect(startTime_, &QDateTimeEdit::dateTimeChanged, this, &CreateSubViewController::startTimeChange);
  connect(endTime_, &QDateTimeEdit::dateTimeChanged, this, &CreateSubViewController::endTimeChange);

  createNames_ = new QLineEdit(this);
  createNames_->setObjectName("createNames");
  // Read-only because the names are only written by the chooser, through
  // backThecreateNamesWithComma.
  createNames_->setReadOnly(true);
  // Create waits for the invitees: the empty line and the button say so.
  createNames_->setPlaceholderText(CodeText("Choose the invitees first"));
  addButton_ = new QPushButton(CodeText("Choose"), this);
  addButton_->setObjectName("addButton");
  createButton_ = new QPushButton(CodeText("Create"), this);
  createButton_->setObjectName("createButton");
  createButton_->setToolTip(CodeText("Choose the invitees first"));
  // Enter in the form creates, once the invitees are chosen (WindowKeys).
  createButton_->setDefault(true);
  cancelButton_ = new QPushButton(CodeText("Cancel"), this);
  cancelButton_->setObjectName("cancelButton");
  info_ = new QLabel(this);
  info_->setObjectName("info");
  connect(addButton_, &QPushButton::clicked, this, &CreateSubViewController::addButtonAct);
  connect(createButton_, &QPushButton::clicked, this, &CreateSubViewController::creatTheMeeting);
  connect(cancelButton_, &QPushButton::clicked, this, &CreateSubViewController::cancel);

  // Four columns: name and subject, type and quality, and the people caption and box each take
  // two; the time rows give one column to the caption and three to the picker.
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(2);
  grid->addWidget(meetingName_, 0, 0, 1, 2);
  grid->addWidget(meetingSubname_, 0, 2, 1, 2);
  grid->addWidget(typeComboBox_, 1, 0, 1, 2);
  grid->addWidget(RankComboBox_, 1, 2, 1, 2);
  // The people box says what it counts.
  auto* peopleLabel = new QLabel(CodeText("Number of people"), this);
  peopleLabel->setObjectName("numberOfPeopleLabel");
  peopleLabel->setBuddy(numberOfPeopleComboBox_);
  grid->addWidget(peopleLabel, 2, 0, 1, 2);
  grid->addWidget(numberOfPeopleComboBox_, 2, 2, 1, 2);
  grid->addWidget(new QLabel(CodeText("Start"), this), 3, 0);
  grid->addWidget(startTime_, 3, 1, 1, 3);
  grid->addWidget(new QLabel(CodeText("End"), this), 4, 0);
  grid->addWidget(endTime_, 4, 1, 1, 3);
  grid->addWidget(createNames_, 5, 0, 1, 3);
  grid->addWidget(addButton_, 5, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(info_, 1);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(createButton_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);
  layout->addLayout(grid);
  layout->addStretch(1);
  layout->addLayout(buttons);
}

CreateSubViewController::~CreateSubViewController() = default;

const QStringList& CreateSubViewController::dataType() {
  // Built on the first call and kept, so the texts go through CodeText once; index 0 is the video
  // conference and index 1 the live meeting, matching comboBoxSelectionDidChange.
  if (dataType_.isEmpty()) dataType_ = {CodeText("Video Conference"), CodeText("Live Meeting")};
  return dataType_;
}

const QStringList& CreateSubViewController::dataRank() {
  if (dataRank_.isEmpty()) dataRank_ = {CodeText("SD"), CodeText("HD")};
  return dataRank_;
}

const QStringList& CreateSubViewController::dataNumberOfPeople() {
  // The numbers must stay 10 through 50 in steps of 10, because noDeafultPeopleNumber computes the
  // count from the index rather than from the item's text.
  if (dataNumberOfPeople_.isEmpty()) dataNumberOfPeople_ = {"10", "20", "30", "40", "50"};
  return dataNumberOfPeople_;
}

void CreateSubViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Coming back from the minimised state is no new showing.
  if (!event->spontaneous()) viewWillAppear();
}

void CreateSubViewController::viewWillAppear() {
  info_->clear();
  // Each showing starts with Create disabled; only names handed back by the chooser enable it
  // again.
  createButton_->setEnabled(false);
  for (QComboBox* box : {RankComboBox_, typeComboBox_}) {
    // The signal is blocked and the mapping is called directly. That way type_ and rank_ are set
    // even when the index already was 0 and no change signal would fire, and the mapping does not
    // run twice when it did change.
    const QSignalBlocker block(box);
    box->setCurrentIndex(0);
    comboBoxSelectionDidChange(box);
  }
  // A new form counts the first number of people of the list, so that
  // invitees can be chosen at once; a number already set stays.
  if (numberOfPeople_ == 0 && numberOfPeopleComboBox_->currentText().isEmpty()) {
    numberOfPeopleComboBox_->setCurrentIndex(0);
    noDeafultPeopleNumber();
  }
  // The minimum is set before the value, so now is accepted as the start. Setting the start also
  // runs startTimeChange, which moves the end's minimum to it. At 09:00 the form shows 09:00 to
  // 12:00.
  const QDateTime now = QDateTime::currentDateTime();
  startTime_->setMinimumDateTime(now);
  endTime_->setMinimumDateTime(now);
  startTime_->setDateTime(now);
  endTime_->setDateTime(now.addSecs(kDefaultLengthSeconds));
}

void CreateSubViewController::comboBoxSelectionDidChange(QComboBox* box) {
  // Only indices 0 and 1 change the stored value; an index of -1 keeps the previous type or
  // quality.
  if (box == nullptr) return;
  const QString identifier = box->property("identifier").toString();
  const int index = box->currentIndex();
  if (identifier == QLatin1String("type")) {
    if (index == 0) type_ = kVideoConference;
    if (index == 1) type_ = kLiveMeeting;
  } else if (identifier == QLatin1String("rank")) {
    if (index == 0) rank_ = kSD;
    if (index == 1) rank_ = kHD;
  }
}

void CreateSubViewController::noDeafultPeopleNumber() {
  QString text = numberOfPeopleComboBox_->currentText();
  if (!text.isEmpty()) {
    // Running from the end means a removal never shifts a character that is still to be checked;
    // "2a5" becomes "25".
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
      if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) text.remove(i, 1);
    }
    numberOfPeopleComboBox_->setEditText(text);
  }
  // The selected item is the one the cleaned text names, if any.
  const int index = static_cast<int>(dataNumberOfPeople().indexOf(text));
  {
    const QSignalBlocker block(numberOfPeopleComboBox_);
    numberOfPeopleComboBox_->setCurrentIndex(index);
    numberOfPeopleComboBox_->setEditText(text);
  }
  // A list item gives (index + 1) * 10, so "30" at index 2 gives 30. Any other text gives its own
  // number, so "25" gives 25 and an empty text gives 0.
  if (index >= 0 && index < 5) {
    numberOfPeople_ = (index + 1) * 10;
  } else if (index == -1) {
    numberOfPeople_ = IntegerOf(text);
  }
}

// Raising a QDateTimeEdit's minimum above its value moves the value up to it, so an end earlier
// than the start becomes the start.
void CreateSubViewController::startTimeChange() { endTime_->setMinimumDateTime(startTime_->dateTime()); }

void CreateSubViewController::endTimeChange() { endTime_->setMinimumDateTime(startTime_->dateTime()); }

void CreateSubViewController::creatTheMeeting() {
  // The time texts and the user id are stored now because performInfo, which runs only when the
  // fee answer arrives, reads them from these members.
  startTimeStr_ = startTime_->dateTime().toString(QString::fromLatin1(kTimeFormat));
  endTimeStr_ = endTime_->dateTime().toString(QString::fromLatin1(kTimeFormat));
  userId_ = ShareUserInfo::sharedManager().userIdNum;
  // A user id outside 1..UINT32_MAX is sent to the fee request as 0, while the summary still gets
  // the full userId_.
  const uint32_t userId = userId_ > 0 && userId_ <= UINT32_MAX ? static_cast<uint32_t>(userId_) : 0;
  ZVLog_Printf(0, "CreateSub: asking the fee (type %d, quality %d, %d people)", type_, rank_, numberOfPeople_);
  // The answer comes later, through router_, to onAnswer.
  AppContext::current().webApi->UMXWebServicesAPI_RoomCreateFee(userId, static_cast<uint32_t>(type_),
                                                                static_cast<uint32_t>(rank_),
                                                                static_cast<uint32_t>(numberOfPeople_), &router_);
}

void CreateSubViewController::onAnswer(uint32_t code, int cmd, const ZVUMXAnswer& answer) {
  // The form sends the fee request only, so an unanswered request (which
  // names no command) is that one.
  if (code == 0 && cmd != kCommandRoomCreateFee) return;
  // A "200" answer without fee data shows 0 for the balance, the fee and the remainder; the
  // summary is still opened.
  if (code == 0 && answer.Is("200")) {
    const std::optional<ZVUMXFee> fee = answer.FeeInfo();
    userMoney_ = MoneyText(fee ? fee->userBalance : 0);
    meetingNeedMoney_ = MoneyText(fee ? fee->currentFee : 0);
    leftMoney_ = MoneyText(fee ? fee->afterFeeBalance : 0);
    performInfo();
    return;
  }
  // "404" means the service lacks values it needs; no summary opens.
  if (code == 0 && answer.Is("404")) {
    ShowNotice(info_, CodeText("Need necessary information"));
    return;
  }
  // A nonzero code means no web API address answered; this case and any other answer both show the
  // network notice.
  if (code != 0) ZVLog_Printf(0, "CreateSub: the fee request reached no web API address");
  ShowNotice(info_, CodeText("Check the network connection"));
}

void CreateSubViewController::addButtonAct() {
  // The chooser gets the same shared contact list object, the company flag for a login style of 0,
  // the names chosen so far and the current count, and reports back to this form as its delegate.
  auto* chooser = new CreatSubChoosePeopleViewController();
  chooser->setContactInfoArray(contactInfoArray_);
  chooser->setCompany(logInStyle_ == 0);
  chooser->setDelegate(this, this);
  chooser->setCreateNamesWithComma(createNamesWithComma_);
  chooser->setNumber(numberOfPeople_);
  chooser_ = chooser;
  ZVApp_TieWindow(this, chooser);
  chooser->show();
}

void CreateSubViewController::backThecreateNamesWithComma(QWidget*, const QString& names) {
  // An empty name text disables Create again, so the form cannot go on without invitees.
  createNamesWithComma_ = names;
  createNames_->setText(names);
  createButton_->setEnabled(!names.isEmpty());
}

void CreateSubViewController::performInfo() {
  // The numbers travel as texts: the type as "2" or "5", the quality as "384" or "768". The form
  // passes itself as the summary's form, so a successful create closes it as well.
  MeetingInfo m;
  m.meetingName = meetingName_->text();
  m.type = QString::number(type_);
  m.rank = QString::number(rank_);
  m.people = QString::number(numberOfPeople_);
  m.startTime = startTimeStr_;
  m.endTime = endTimeStr_;
  m.sub = meetingSubname_->text();
  m.userMoney = userMoney_;
  m.meetingNeedMoney = meetingNeedMoney_;
  m.leftMoney = leftMoney_;
  m.names = createNamesWithComma_;
  m.userId = userId_;
  auto* summary = new CreateInfoShowViewController(std::move(m), this);
  summary_ = summary;
  ZVApp_TieWindow(this, summary);
  summary->show();
}

// Closing deletes the form, since WA_DeleteOnClose is set.
void CreateSubViewController::cancel() { close(); }
