/*
 * Shows a meeting's details read-only for a last check, and sends the create request. The
 * constructor lays out ten read-only fields, an info label and the buttons, fills them from the
 * MeetingInfo and widens the window to fit the texts. Confirm is refused when the balance left
 * reads negative. Otherwise it disables itself and sends the request through router_, whose answer
 * reaches onAnswer: a failure or refusal re-enables the button, and success closes this window and
 * the form and asks the application to reload.
 */
#include "app/windows/create/CreateInfoShowViewController.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/AppText.h"
#include "app/IWebApi.h"
#include "app/Settings.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

// The only cmd a successful create answer is acted on with.
constexpr int kCommandRoomCreate = 9;
constexpr int kMinWidth = 150;
constexpr int kHeight = 330;
constexpr int kMargin = 4;
constexpr int kFormSpacing = 4;
// A line edit's frame and inner margins around its text.
constexpr int kFieldPadding = 12;
// Room the title bar's buttons and icon take from the title.
constexpr int kTitleBarButtons = 110;

// The log text of a refusal of the create request, by "return".
const char* RefusalText(const std::string& code) {
  if (code == "406") return "余额不足";
  if (code == "400") return "创建会议的用户不存在";
  if (code == "407") return "会议时间冲突";
  if (code == "408" || code == "416") return "创建会议时间超过允许最长时间";
  if (code == "409") return "用户有未完成的会议";
  if (code == "413") return "用户单位不存在";
  if (code == "415") return "创建会议时最大用户数超过开通服务的用户数";
  return "创建会议失败";
}

// For example, "12.7" gives 12, "-3" and "abc" give 0, "5e9" gives 5 since exponents are not read,
// and "99999999999" is clamped to 4294967295.
uint32_t UnsignedOf(const QString& text) {
  // The integer value of a decimal text: the service's numbers are
  // unsigned, a negative or unreadable one goes as 0.
  const double value = CreateInfoShowViewController::LeadingNumber(text);
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(value);
}

}  // namespace

// router_ is bound to onAnswer for the window's lifetime, and the fields are filled from
// meetingInfo at the end of this constructor.
CreateInfoShowViewController::CreateInfoShowViewController(MeetingInfo meetingInfo, QWidget* form, QWidget* parent)
    : QWidget(parent),
      meetingInfo_(std::move(meetingInfo)),
      form_(form),
      router_([this](uint32_t code, int cmd, const ZVUMXAnswer& answer) { onAnswer(code, cmd, answer); }) {
  setObjectName("CreateInfoShowViewController");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(CodeText("Meeting Information"));
  // Titled, closable, miniaturisable, not resizable.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint);
  // The height is fixed; the width follows the texts (fitWidth), since
  // 150 px cut the title and the values.
  setFixedSize(kMinWidth, kHeight);

  auto* form_layout = new QFormLayout;
  form_layout->setContentsMargins(0, 0, 0, 0);
  form_layout->setVerticalSpacing(2);
  form_layout->setHorizontalSpacing(kFormSpacing);
  // Each field is a read-only line edit added as a form row under its localised caption, in the
  // order of the calls below.
  auto field = [&](const char* name, const char* caption) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    form_layout->addRow(CodeText(caption), edit);
    return edit;
  };
  meetingName_ = field("meetingName", "Name");
  meetingType_ = field("meetingType", "Type");
  meetingRank_ = field("meetingRank", "Quality");
  meetingNumberOfPeople_ = field("meetingNumberOfPeople", "People");
  meetingStartTime_ = field("meetingStartTime", "Start");
  meetingEndTime_ = field("meetingEndTime", "End");
  meetingSubject_ = field("meetingSubject", "Subject");
  userMoney_ = field("userMoney", "Balance");
  meetingNeedMoney_ = field("meetingNeedMoney", "Fee");
  leftMoney_ = field("leftMoney", "Left");

  info_ = new QLabel(this);
  info_->setObjectName("info");
  cancelButton_ = new QPushButton(CodeText("Cancel"), this);
  cancelButton_->setObjectName("cancelButton");
  confirmButton_ = new QPushButton(CodeText("Confirm"), this);
  confirmButton_->setObjectName("confirmButton");
  connect(cancelButton_, &QPushButton::clicked, this, &CreateInfoShowViewController::cancel);
  connect(confirmButton_, &QPushButton::clicked, this, &CreateInfoShowViewController::confirm);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(confirmButton_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(2);
  layout->addLayout(form_layout);
  layout->addWidget(info_);
  layout->addStretch(1);
  layout->addLayout(buttons);

  viewDidLoad();
}

CreateInfoShowViewController::~CreateInfoShowViewController() = default;

// Reads a strtod-like prefix: leading spaces, an optional sign, then digits with an optional
// fraction and no exponent; the rest is ignored. "  -12.50 left" gives -12.5, while "-", "." and
// "abc" have no digit and give 0.
double CreateInfoShowViewController::LeadingNumber(const QString& text) {
  int i = 0;
  const int n = static_cast<int>(text.size());
  while (i < n && text[i].isSpace()) ++i;
  const int start = i;
  if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) ++i;
  const int digitsStart = i;
  while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) ++i;
  bool digits = i > digitsStart;
  if (i < n && text[i] == QLatin1Char('.')) {
    const int fractionStart = ++i;
    while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) ++i;
    digits = digits || i > fractionStart;
  }
  if (!digits) return 0;
  bool ok = false;
  const double value = text.mid(start, i - start).toDouble(&ok);
  return ok ? value : 0;
}

void CreateInfoShowViewController::viewDidLoad() {
  const MeetingInfo& m = meetingInfo_;
  meetingName_->setText(m.meetingName);
  // Any type other than "2" reads as a live meeting, and any rank other than "384" as HD, empty
  // values included.
  meetingType_->setText(m.type == QLatin1String("2") ? CodeText("Video Conference") : CodeText("Live Meeting"));
  meetingRank_->setText(m.rank == QLatin1String("384") ? CodeText("SD") : CodeText("HD"));
  meetingNumberOfPeople_->setText(m.people);
  meetingStartTime_->setText(m.startTime);
  meetingEndTime_->setText(m.endTime);
  meetingSubject_->setText(m.sub);
  userMoney_->setText(m.userMoney);
  meetingNeedMoney_->setText(m.meetingNeedMoney);
  leftMoney_->setText(m.leftMoney);
  // The narrow fields show the start of their texts.
  for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->setCursorPosition(0);
  // Only a negative leading number blocks creation. "-0.01" does, while an unreadable balance
  // reads as 0 and does not.
  insufficient_ = LeadingNumber(leftMoney_->text()) < 0;
  if (insufficient_) {
    info_->setText(CodeText("Insufficient Balance"));
    confirmButton_->setEnabled(false);
  } else {
    info_->clear();
  }
  fitWidth();
}

void CreateInfoShowViewController::fitWidth() {
  // Every caption and value whole, and the title in the title bar beside
  // its buttons (about kTitleBarButtons px on the desktops we know).
  int widest = 0;
  for (const QLineEdit* edit : findChildren<QLineEdit*>()) {
    widest = std::max(widest, edit->fontMetrics().horizontalAdvance(edit->text()) + kFieldPadding);
  }
  int caption = 0;
  // The form's caption labels are children of this widget too; only info_ is left out, since it is
  // measured on its own.
  for (const QLabel* label : findChildren<QLabel*>()) {
    if (label != info_) caption = std::max(caption, label->fontMetrics().horizontalAdvance(label->text()));
  }
  // For example, captions up to 60 px and a widest field of 200 px, padding included, give 60 + 4
  // + 200 + 8 = 272 px.
  const int form = caption + kFormSpacing + widest + 2 * kMargin;
  const int title = fontMetrics().horizontalAdvance(windowTitle()) + kTitleBarButtons;
  const int info = info_->fontMetrics().horizontalAdvance(info_->text()) + 2 * kMargin;
  int width = std::max({kMinWidth, form, title, info});
  // The result is capped at the screen's available width, so a long value can still be cut on a
  // small screen.
  if (const QScreen* s = screen()) width = std::min(width, s->availableGeometry().width());
  setFixedSize(width, kHeight);
}

void CreateInfoShowViewController::confirm() {
  if (insufficient_ || !confirmButton_->isEnabled()) return;
  AppContext& app = AppContext::current();
  // A user id outside 1..UINT32_MAX is sent as 0.
  const uint32_t userId =
      meetingInfo_.userId > 0 && meetingInfo_.userId <= UINT32_MAX ? static_cast<uint32_t>(meetingInfo_.userId) : 0;
  // One create per press: the button comes back only when the service
  // refused or did not answer.
  confirmButton_->setEnabled(false);
  const std::string name = meetingName_->text().toStdString();
  const std::string start = meetingStartTime_->text().toStdString();
  const std::string end = meetingEndTime_->text().toStdString();
  const std::string subject = meetingSubject_->text().toStdString();
  const std::string invites = meetingInfo_.names.toStdString();
  ZVLog_Printf(0, "CreateInfoShow: creating the meeting (%u people, %zu invitee bytes)",
               UnsignedOf(meetingInfo_.people), invites.size());
  app.webApi->UMXWebServicesAPI_RoomCreate(userId, name.c_str(), start.c_str(), end.c_str(),
                                           UnsignedOf(meetingInfo_.type), UnsignedOf(meetingInfo_.rank),
                                           UnsignedOf(meetingInfo_.people), subject.c_str(), invites.c_str(), &router_);
  // The kTempDeleteAry setting is removed as soon as the request is sent, before any answer.
  if (app.settings != nullptr && app.settings->contains(Settings::kTempDeleteAry)) {
    app.settings->remove(Settings::kTempDeleteAry);
  }
}

void CreateInfoShowViewController::cancel() { close(); }

void CreateInfoShowViewController::onAnswer(uint32_t code, int cmd, const ZVUMXAnswer& answer) {
  // A nonzero code means no answer was received; the button comes back so the user can try again.
  if (code != 0) {
    ZVLog_Printf(0, "CreateInfoShow: the create request reached no web API address");
    confirmButton_->setEnabled(true);
    return;
  }
  if (cmd != kCommandRoomCreate) return;
  if (!answer.Is("200")) {
    ZVLog_Printf(0, "%s", RefusalText(answer.Return()));
    confirmButton_->setEnabled(true);
    return;
  }
  ZVLog_Printf(0, "创建成功");
  // form_ is read into a local guard before close(), and the form is closed only if it still
  // exists. The reload signals go out only when the application has an events object.
  QPointer<QWidget> form = form_;
  close();
  if (form) form->close();
  AppEvents* events = AppContext::current().events;
  if (events != nullptr) {
    emit events->reloadMoney();
    emit events->reload();
  }
}
