#include "tools/zvappdriver/EventWatcher.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QWidget>

#include <algorithm>

#include "app/windows/room/MemberListModel.h"
#include "tools/zvappdriver/DriverOutput.h"
#include "tools/zvappdriver/UserActions.h"

namespace {

// The most often the room is read: a change that repaints it on every
// frame (a drawn video) is read at this pace, not per picture.
constexpr int kPollMs = 50;
// The room window and its parts, by objectName.
const QString kRoom = QStringLiteral("meeting");

bool IsReportedWindow(const QWidget* w) {
  if (!w->isWindow()) return false;
  const Qt::WindowType type = w->windowType();
  return type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop;
}

// A badge whose colour channels differ by less than this is grey.
constexpr int kGreyBelow = 40;

// Whether the badge of a row button shows colour as the button paints it:
// its icon in the mode the style draws (a disabled button's icon is drawn
// in the disabled mode, which the style may render grey), read at the
// badge's left edge, beside its letter.
bool PaintsColour(const QAbstractButton& button) {
  const QPixmap shown =
      button.icon().pixmap(button.iconSize(), button.isEnabled() ? QIcon::Normal : QIcon::Disabled, QIcon::Off);
  if (shown.isNull()) return false;
  const QImage image = shown.toImage().convertToFormat(QImage::Format_ARGB32);
  const QColor c = image.pixelColor(image.width() / 5, image.height() / 2);
  if (c.alpha() == 0) return false;
  const int hi = std::max({c.red(), c.green(), c.blue()});
  const int lo = std::min({c.red(), c.green(), c.blue()});
  return hi - lo >= kGreyBelow;
}

// The word of one row button: its image name, marked "(grey)" when an
// image in colour (a state that is on) is painted grey on a shown button,
// so a script sees what the user sees.
QString BadgeWord(const QAbstractButton* button) {
  const QString image = button != nullptr ? button->property("imageName").toString() : QString();
  if (image.isEmpty()) return QStringLiteral("-");
  // A hidden button paints nothing at all.
  const bool coloured = !image.endsWith(QLatin1String("Off")) && button->isVisibleTo(button->parentWidget());
  return coloured && !PaintsColour(*button) ? image + QStringLiteral("(grey)") : image;
}

QString WindowName(const QWidget* w) {
  return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

}  // namespace

EventWatcher::EventWatcher(QObject* parent) : QObject(parent) {
  qApp->installEventFilter(this);
  poll_.setInterval(kPollMs);
  poll_.setSingleShot(true);
  connect(&poll_, &QTimer::timeout, this, &EventWatcher::Poll);
}

EventWatcher::~EventWatcher() { qApp->removeEventFilter(this); }

bool EventWatcher::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::Show || type == QEvent::Hide || type == QEvent::Paint) && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    if (type != QEvent::Paint && IsReportedWindow(w)) {
      WindowVisibility(w);
    } else if (room_ != nullptr && (w == room_ || room_->isAncestorOf(w))) {
      // Whatever the room shows anew is painted, shown or hidden first.
      SchedulePoll();
    }
  }
  return QObject::eventFilter(watched, event);
}

void EventWatcher::SchedulePoll() {
  if (!poll_.isActive()) poll_.start();
}

void EventWatcher::WindowVisibility(QWidget* window) {
  // A minimised window gets a hide event but stays visible: not reported.
  const bool visible = window->isVisible();
  const auto known = shown_.find(window);
  const bool was = known != shown_.end() && known.value();
  if (visible == was) return;
  if (known == shown_.end()) {
    connect(window, &QObject::destroyed, this, [this, window] { shown_.remove(window); });
  }
  shown_[window] = visible;
  DriverEvent(visible ? QStringLiteral("window-shown") : QStringLiteral("window-hidden"), WindowName(window));
  if (window->objectName() != kRoom) return;
  if (visible) {
    room_ = window;
    SchedulePoll();
  } else {
    // What the room showed last (members going with it) is still told.
    poll_.stop();
    Poll();
    room_ = nullptr;
  }
  if (room_handler_) room_handler_(visible);
}

QStringList EventWatcher::MemberNames() {
  QStringList names;
  QWidget* room = DriverFindWindow(kRoom);
  auto* list = room != nullptr ? room->findChild<QListView*>(QStringLiteral("contactTableView")) : nullptr;
  const QAbstractItemModel* model = list != nullptr ? list->model() : nullptr;
  if (model == nullptr) return names;
  for (int row = 0; row < model->rowCount(); ++row) {
    names.push_back(model->data(model->index(row, 0), Qt::AccessibleTextRole).toString());
  }
  return names;
}

void EventWatcher::Poll() {
  ++polls_;
  QWidget* room = DriverFindWindow(kRoom);
  PollMembers(room);
  PollBadges(room);
  PollChat(room);
  PollMode(room);
  PollNotice(room);
}

void EventWatcher::PollMembers(QWidget*) {
  const QStringList now = MemberNames();
  // Rows gone first, then rows come, each name as often as it went or came
  // (two members may share a name); counted by name, so a room of hundreds
  // is read in a pass.
  QHash<QString, qsizetype> before;
  for (const QString& name : members_) ++before[name];
  QStringList added;
  for (const QString& name : now) {
    const auto at = before.find(name);
    if (at != before.end() && at.value() > 0) {
      --at.value();
    } else {
      added.push_back(name);
    }
  }
  // In the order they stood.
  for (const QString& name : members_) {
    const auto at = before.find(name);
    if (at == before.end() || at.value() == 0) continue;
    --at.value();
    DriverEvent(QStringLiteral("member-out"), name);
  }
  for (const QString& name : added) DriverEvent(QStringLiteral("member-in"), name);
  members_ = now;
}

void EventWatcher::PollBadges(QWidget* room) {
  auto* list = room != nullptr ? room->findChild<QListView*>(QStringLiteral("contactTableView")) : nullptr;
  const QAbstractItemModel* model = list != nullptr ? list->model() : nullptr;
  QHash<QString, QString> now;
  for (int row = 0; model != nullptr && row < model->rowCount(); ++row) {
    const QModelIndex index = model->index(row, 0);
    const QWidget* cell = list->indexWidget(index);
    if (cell == nullptr) continue;
    QStringList images;
    for (const char* button : {"voice", "castVideo", "viewVideo", "speaker"}) {
      images.push_back(BadgeWord(cell->findChild<QAbstractButton*>(QLatin1String(button))));
    }
    const QString text =
        model->data(index, Qt::AccessibleTextRole).toString() + QStringLiteral(": ") + images.join(u' ');
    // By the member's id: two members may share a name.
    const QString id = model->data(index, MemberListModel::kUserIdRole).toString();
    now.insert(id, text);
    if (badges_.value(id) != text) DriverEvent(QStringLiteral("badges"), text);
  }
  badges_ = std::move(now);
}

void EventWatcher::PollChat(QWidget* room) {
  auto* chat = room != nullptr ? room->findChild<QListWidget*>(QStringLiteral("chatTableView")) : nullptr;
  if (chat == nullptr) {
    // Lines of a pane shown again are told again.
    ++chatRound_;
    return;
  }
  // A row is known by the mark on its cell, not by its address: the pane
  // deletes its oldest rows, and a new row or cell may be allocated where
  // an old one was between two reads.
  for (int row = 0; row < chat->count(); ++row) {
    QWidget* cell = chat->itemWidget(chat->item(row));
    if (cell == nullptr) continue;
    // The line shows once its row widget holds it.
    auto* label = cell->findChild<QLabel*>(QStringLiteral("chatLabel"));
    if (label == nullptr) continue;
    if (cell->property(kChatSeenMark).toInt() != chatRound_) {
      cell->setProperty(kChatSeenMark, chatRound_);
      cell->setProperty(kChatMarkTold, QString());
      DriverEvent(QStringLiteral("chat"), label->text());
    }
    // A mark under a line (one of mine that did not reach the room) is
    // told whenever it changes.
    auto* mark = cell->findChild<QLabel*>(QStringLiteral("chatMark"));
    const QString marked = mark != nullptr ? mark->text() : QString();
    if (cell->property(kChatMarkTold).toString() == marked) continue;
    cell->setProperty(kChatMarkTold, marked);
    if (!marked.isEmpty()) DriverEvent(QStringLiteral("chat-mark"), label->text() + QStringLiteral(" | ") + marked);
  }
}

void EventWatcher::PollMode(QWidget* room) {
  int mode = -1;
  if (room != nullptr) {
    for (int i = 0; i < 2 && mode < 0; ++i) {
      auto* segment = room->findChild<QAbstractButton*>(QStringLiteral("mainSegmented%1").arg(i));
      if (segment != nullptr && segment->isChecked()) mode = i;
    }
  }
  if (mode != mode_ && mode >= 0) DriverEvent(QStringLiteral("mode"), QString::number(mode));
  mode_ = mode;
}

void EventWatcher::PollNotice(QWidget* room) {
  auto* bar = room != nullptr ? room->findChild<QLabel*>(QStringLiteral("reconnectNotice")) : nullptr;
  const QString now = bar != nullptr && bar->isVisible() ? bar->text() : QString();
  if (now == notice_) return;
  if (now.isEmpty()) {
    DriverEvent(QStringLiteral("notice-gone"), QString());
  } else {
    DriverEvent(QStringLiteral("notice"), now);
  }
  notice_ = now;
}
