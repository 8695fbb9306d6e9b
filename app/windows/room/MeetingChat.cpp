#include "app/windows/room/MeetingChat.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/AppContext.h"
#include "app/AppText.h"
#include "app/ISdk.h"
#include "app/windows/room/ChatMessage.h"
#include "app/windows/room/MemberNames.h"
#include "app/windows/room/ZVMeetingChatCellView.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/CGlobalEvents.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/core/CGlobalStatusWords.h"

namespace {

ISdk& Sdk() { return *AppContext::current().sdk; }

// The target box.  A member's item can be longer than the chat column is
// wide ("Sam (guest, ID 900000) (no longer in the meeting)"), and the box
// would cut its end, which says what the item is: the item of a target
// who left gives up characters of his label instead and keeps its end.
// The whole item is the box's tool tip.
class TargetBox final : public QComboBox {
 public:
  using QComboBox::QComboBox;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      const QString whole = currentIndex() >= 0 ? currentText() : placeholderText();
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), whole, this);
      return true;
    }
    return QComboBox::event(event);
  }

  void paintEvent(QPaintEvent*) override {
    // QComboBox's own painting, with the text fitted to the field.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
      option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
      option.currentText = placeholderText();
    }
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The style draws the text a pixel in from each side of the field.
    option.currentText = Fitted(option.currentText, field.width() - 2);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
  }

 private:
  // The item's text as the box shows it in a field this wide.
  QString Fitted(const QString& text, int width) const {
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(text) <= width) return text;
    if (currentIndex() >= 0 && itemData(currentIndex(), MeetingChat::kGoneRole).toBool()) {
      const QString format = LibText(MeetingChat::kGoneItem);
      const qsizetype at = format.indexOf(QLatin1String("%1"));
      const QString before = at < 0 ? QString() : format.left(at);
      const QString after = at < 0 ? QString() : format.mid(at + 2);
      const int room = width - metrics.horizontalAdvance(before + after);
      if (at >= 0 && text.startsWith(before) && text.endsWith(after) &&
          room > metrics.horizontalAdvance(QStringLiteral("M…"))) {
        const QString label = text.mid(before.size(), text.size() - before.size() - after.size());
        return before + metrics.elidedText(label, Qt::ElideRight, room) + after;
      }
    }
    return metrics.elidedText(text, Qt::ElideRight, width);
  }
};

uint32_t MyStatus() {
  const std::optional<ZVSDK_UserInfo> me = Sdk().GetMeInfo();
  return me ? me->dwStatus : 0;
}

}  // namespace

MeetingChat::MeetingChat(QWidget* host, Users users) : QObject(host), users_(std::move(users)) {
  setObjectName("MeetingChat");
  comboBox_ = new TargetBox(host);
  comboBox_->setObjectName("comboBox");
  targets_ = new ChatTargetModel(comboBox_);
  comboBox_->setModel(targets_);
  chatView_ = new QLineEdit(host);
  chatView_->setObjectName("chatView");
  sendMesBtn_ = new QPushButton(LibText("Send"), host);
  sendMesBtn_->setObjectName("sendMesBtn");
  chatTableView_ = new QListWidget(host);
  chatTableView_->setObjectName("chatTableView");
  chatTableView_->setSelectionMode(QAbstractItemView::NoSelection);
  chatTableView_->setFocusPolicy(Qt::NoFocus);
  chatTableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Nothing is selected here: the list scrolls only when the user or a new
  // line scrolls it.  An item view's own scrolling to the row pressed (at
  // once near the pane's edge, where a row shows only in part, and again
  // a double click's time later) moved a row away under the pointer, so a
  // click on a line to send again took the list elsewhere instead.
  chatTableView_->setAutoScroll(false);
  // By pixels, not by rows: a received line may be taller than the pane
  // (16 KiB of CJK text wraps into some 300 lines), and a list that
  // scrolls by rows shows only the top of such a row, never its end nor
  // its "message too long" mark.  A step is one line of text.
  chatTableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  chatTableView_->verticalScrollBar()->setSingleStep(QFontMetrics(ZVMeetingChatCellView::chatFont()).lineSpacing());
  // The count of lines the hand-off had to drop stands above the list
  // until the user clicks it away: a line in the list would be pushed out
  // by the newer lines that fill the pane after a flood.
  droppedNotice_ = new QPushButton(host);
  droppedNotice_->setObjectName("chatDroppedNotice");
  droppedNotice_->setFlat(true);
  droppedNotice_->setToolTip(LibText("Click to hide this notice"));
  droppedNotice_->hide();
  connect(droppedNotice_, &QPushButton::clicked, this, [this] {
    droppedNotice_->hide();
    droppedSinceRead_ = 0;
  });

  // Rows follow the list's width where it is narrower than a row.
  chatTableView_->viewport()->installEventFilter(this);

  // Shown while no item is chosen: the member chosen may be another now.
  comboBox_->setPlaceholderText(LibText("Choose the recipient again"));

  // A click on a line of mine that did not reach the room sends it again.
  connect(chatTableView_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { sendAgain(chatTableView_->row(item)); });

  connect(comboBox_, &QComboBox::activated, this, &MeetingChat::comboBoxSelectionDidChange);
  connect(chatView_, &QLineEdit::returnPressed, this, &MeetingChat::sendBoom);
  connect(sendMesBtn_, &QPushButton::clicked, this, &MeetingChat::sendBoom);
}

void MeetingChat::initChatArray() { rebuildTargets(); }

void MeetingChat::initChatView() { beRed_ = true; }

void MeetingChat::initChat() {
  comboBoxSelectionDidChange(0);
  const uint32_t status = MyStatus();
  comboBox_->setEnabled((status & ST_BANP2P) == 0);
  chatView_->setEnabled((status & ST_BANTEXT) == 0);
  sendMesBtn_->setEnabled((status & ST_BANTEXT) == 0);
}

void MeetingChat::rebuildTargets() {
  using Target = ChatTargetModel::Target;
  const MemberRoll& room = users_();
  // The targets are those of the list's names and the member chosen: a
  // refill in which members only changed their status changes nothing.
  if (builtFrom_ == room.version()) return;
  builtFrom_ = room.version();
  std::vector<Target> items;
  items.reserve(room.size() + 2);
  items.push_back(Target{LibText("All Users"), {}, false, false});
  for (const ZVSDK_User& u : room) items.push_back(Target{{}, u.pUser, room.HasNamesake(u.pUser), false});
  int chosen = 0;
  if (target_) {
    const MemberFound found = FindMember(*target_, room.users());
    targetNow_ = found.now;
    if (found.now == MemberNow::kHere) {
      // His record as listed now: his account back after a return has a
      // new presence, and a namesake's entry or exit changes his label.
      target_ = *found.record;
      for (size_t i = 1; i < items.size(); ++i) {
        const ZVSDK_UserInfo& u = items[i].member;
        if (u.dwUserID == target_->dwUserID && u.presence == target_->presence) {
          chosen = static_cast<int>(i);
          megName_ = MemberLabel(u, items[i].namesake);
          break;
        }
      }
    } else if (found.now == MemberNow::kUncertain) {
      // He may be the member listed alike, or not: no item of his beside
      // that one's, and no item chosen until the user chooses again.
      chosen = -1;
    } else {
      // A chosen member who left (or whose id is now another's) stays
      // chosen, under an item that says so, until the user chooses again.
      ZVSDK_UserInfo gone{};
      gone.dwUserID = target_->dwUserID;
      items.push_back(Target{LibText(kGoneItem).arg(megName_), gone, false, true});
      chosen = static_cast<int>(items.size()) - 1;
    }
  }
  // The refresh sets the targets every second: items that stay the same
  // are not told to the box, so it is not painted again.
  const QSignalBlocker quiet(comboBox_);
  targets_->setTargets(std::move(items));
  if (comboBox_->currentIndex() != chosen) comboBox_->setCurrentIndex(chosen);
}

void MeetingChat::comboBoxSelectionDidChange(int index) {
  if (index < 0 || index >= comboBox_->count()) return;
  const uint32_t id = comboBox_->itemData(index).toUInt();
  if (id == 0) {
    target_.reset();
    beRed_ = true;
  } else if (!comboBox_->itemData(index, kGoneRole).toBool()) {
    // The member the item shows, as the list holds him now: his id and
    // his presence, so a namesake under that id is not taken for him.
    const uint64_t presence = comboBox_->itemData(index, kPresenceRole).toULongLong();
    for (const ZVSDK_User& u : users_()) {
      if (u.pUser.dwUserID != id || u.pUser.presence != presence) continue;
      target_ = u.pUser;
      targetNow_ = MemberNow::kHere;
      megName_ = comboBox_->itemText(index);
      beRed_ = false;
      break;
    }
  }
  // A departed target's item goes once another is chosen.
  builtFrom_.reset();
  rebuildTargets();
  redrawRows();
}

void MeetingChat::sendBoom() {
  const QString text = chatView_->text();
  // The text stays typed when the line is refused (for the return, or for
  // the recipient chosen again).
  if (!text.isEmpty() && !sendText(text, target_, megName_, targetNow_)) return;
  chatView_->clear();
}

bool MeetingChat::sendText(const QString& text, const std::optional<ZVSDK_UserInfo>& target, const QString& targetName,
                           MemberNow listed) {
  if (away_) {
    ZVLog_Printf(0, "MeetingChat: the session is away; the line is not sent");
    appendLine(LibText(kAwayNotice));
    return false;
  }
  ISdk& sdk = Sdk();
  const std::optional<ZVSDK_UserInfo> me = sdk.GetMeInfo();
  if (!me) {
    ZVLog_Printf(0, "MeetingChat: no own record; the message is not sent");
    return true;
  }
  const QString name = MemberName(*me);
  RowInfo info{0, text, target, targetName, Fate::kNone};
  QString own;
  if (target) {
    // The SDK's members of the moment: the list is refilled only every
    // second, and by then the id may have gone to someone else.
    const MemberFound found = FindMemberNow(sdk, *target);
    const MemberNow now = found.now != MemberNow::kHere ? found.now : listed;
    if (now != MemberNow::kHere) {
      ZVLog_Printf(0, "MeetingChat: user %u is not known as the member chosen (%s); the private line is not sent",
                   target->dwUserID, now == MemberNow::kUncertain ? "one alike is in the room" : "gone");
      appendLine(
          now == MemberNow::kUncertain
              ? LibText("Not sent: %1 may now be another member of that name. Choose the recipient again.")
                    .arg(targetName)
              : LibText("Not sent: %1 is no longer in the meeting. Choose the recipient again.").arg(targetName));
      return false;
    }
    const QByteArray html = ChatHtmlToUser(me->dwUserID, name, MemberName(*found.record), text).toUtf8();
    info.line = sdk.SendChatDataToUser(std::string_view(html.constData(), static_cast<size_t>(html.size())),
                                       found.record->dwUserID);
    own = ChatLineToUser(name, targetName, text);
  } else {
    const QByteArray html = ChatHtmlToAll(me->dwUserID, name, text).toUtf8();
    info.line = sdk.SendChatData(std::string_view(html.constData(), static_cast<size_t>(html.size())));
    own = ChatLineToAll(name, text);
  }
  // A line the SDK did not send at all is marked at once.
  if (info.line == 0) info.fate = Fate::kLost;
  appendLine(own, std::move(info));
  return true;
}

void MeetingChat::sendAgain(int row) {
  if (row < 0 || row >= rows_.size()) return;
  const RowInfo again = rows_[row];
  if (again.fate != Fate::kLost && again.fate != Fate::kRefused) return;
  ZVLog_Printf(0, "MeetingChat: line %u sent again", again.line);
  // The list may have lost the row meanwhile: it is found again by its
  // number once the new line is in.
  if (!sendText(again.text, again.target, again.targetName, MemberNow::kHere)) return;
  for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
    if (rows_[i].line == again.line && rows_[i].fate == again.fate) {
      markRow(i, Fate::kSentAgain);
      break;
    }
  }
}

void MeetingChat::OnChatLineFate(uint32_t line, int fate) {
  if (line == 0) return;
  Fate mark = Fate::kNone;
  if (fate == static_cast<int>(CGlobalChatFate::kNotDelivered)) {
    mark = Fate::kLost;
  } else if (fate == static_cast<int>(CGlobalChatFate::kRefused)) {
    mark = Fate::kRefused;
  } else {
    // Kept for a member whose link is down: it reaches him when he is back.
    return;
  }
  for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
    if (rows_[i].line != line) continue;
    if (rows_[i].fate == Fate::kNone) markRow(i, mark);
    return;
  }
}

void MeetingChat::OnChatLinesMissed(uint32_t count) {
  if (count == 0) return;
  appendLine(LibText("(%1 chat lines sent to you while your connection was lost could not be kept)").arg(count));
}

void MeetingChat::tellLinesMayBeMissing() {
  appendLine(LibText("(Chat lines sent to you while your connection was lost may be missing)"));
}

QStringList MeetingChat::marks() const {
  QStringList out;
  for (const RowInfo& r : rows_) out.push_back(markText(r.fate));
  return out;
}

QString MeetingChat::markText(Fate fate) {
  switch (fate) {
    case Fate::kLost:
      return LibText(kLostMark);
    case Fate::kRefused:
      return LibText(kRefusedMark);
    case Fate::kSentAgain:
      return LibText(kSentAgainMark);
    case Fate::kNone:
      break;
  }
  return {};
}

void MeetingChat::markRow(qsizetype row, Fate fate) {
  rows_[row].fate = fate;
  // A row already made shows it now; one still to be made, when it is (the
  // newest rows, which the list then scrolls to).
  if (row >= textAry_.size() - unshown_) return;
  showRow(static_cast<int>(row));
  showMark(static_cast<int>(row));
}

void MeetingChat::showMark(int row) {
  QListWidgetItem* item = chatTableView_->item(row);
  if (item == nullptr) return;
  // The row has just grown by its mark: laid out first, so its place and
  // the scroll range are those of its new height.
  chatTableView_->doItemsLayout();
  const QRect rect = chatTableView_->visualItemRect(item);
  const int height = chatTableView_->viewport()->height();
  // The mark is the row's end: a row below the pane, or taller than it,
  // shows its end; one above it its top, unless that would leave the mark
  // out.
  int by = 0;
  if (rect.bottom() >= height) {
    by = rect.bottom() - height + 1;
  } else if (rect.top() < 0) {
    by = rect.height() <= height ? rect.top() : rect.bottom() - height + 1;
  }
  if (by != 0) chatTableView_->verticalScrollBar()->setValue(chatTableView_->verticalScrollBar()->value() + by);
}

void MeetingChat::OnRcvChat(const I_ChatFrame* frame) {
  if (frame == nullptr || frame->text == nullptr || frame->length < 0) {
    ZVLog_Printf(0, "MeetingChat: a chat frame without text dropped");
    return;
  }
  const std::string_view text(frame->text, strnlen(frame->text, static_cast<size_t>(frame->length)));
  const bool cut = (frame->reserved & kZVChatFrameCut) != 0;
  QString line = ChatReceivedLine(text, cut);
  // The sender as the room knew him when the line arrived, not only as he
  // calls himself, and not as whoever holds his id now: he may have left
  // since, or a server that came back may have given his id to another.
  if (frame->sender_listed) line = LabelChatSender(line, frame->sender_then, frame->sender_namesake);
  // Who and how long; the words only in a verbose log (a private line is
  // nobody else's, and the log file is mailed around).
  if (ZVLog_IsVerbose()) {
    const std::string words = ZVLog_CutForLog(ZVLog_Escape(line.toStdString()), kZVLogTextChars);
    ZVLog_Printf(0, "MeetingChat: a line from user[%u], %lld characters: %s", frame->sender,
                 static_cast<long long>(line.size()), words.c_str());
  } else {
    ZVLog_Printf(0, "MeetingChat: a line from user[%u], %lld characters%s", frame->sender,
                 static_cast<long long>(line.size()), cut ? ", cut" : "");
  }
  appendLine(line);
}

void MeetingChat::OnRcvChatDropped(quint64 count) {
  if (count == 0) return;
  // Where in the list they were missed, and how many in all until read.
  appendLine(LibText("(%1 chat lines not shown)").arg(count));
  droppedSinceRead_ += count;
  droppedNotice_->setText(LibText("(%1 chat lines not shown)").arg(droppedSinceRead_));
  droppedNotice_->show();
}

void MeetingChat::OnBoardRecordsRefused(uint32_t user_id) {
  const std::optional<ZVSDK_UserInfo> member = Sdk().GetUserInfo(user_id);
  const QString name = member ? users_().Label(*member) : QString::number(user_id);
  appendLine(LibText("The whiteboard keeps no more of %1's drawings: the board holds all it can of them.").arg(name));
  ZVLog_Printf(0, "MeetingChat: the whiteboard keeps no more of user[%u]'s drawings", user_id);
}

void MeetingChat::OnOwnStatusChanged(uint32_t bits) {
  if ((bits & (ST_BANTEXT | ST_BANP2P)) == 0) return;
  const uint32_t status = MyStatus();
  if ((bits & ST_BANTEXT) != 0) {
    chatView_->setEnabled((status & ST_BANTEXT) == 0);
    sendMesBtn_->setEnabled((status & ST_BANTEXT) == 0);
  }
  if ((bits & ST_BANP2P) != 0) {
    comboBox_->setEnabled((status & ST_BANP2P) == 0);
    if (!comboBox_->isEnabled()) comboBoxSelectionDidChange(0);
  }
}

void MeetingChat::appendLine(const QString& line) { appendLine(line, RowInfo{}); }

void MeetingChat::appendLine(const QString& line, RowInfo info) {
  textAry_.append(line);
  rows_.append(std::move(info));
  paneChars_ += line.size();
  ++unshown_;
  // The oldest lines go, so the pane's rows and their layout stay bounded
  // however long the meeting; the newest line always stays.
  while (textAry_.size() > 1 && (textAry_.size() > kMaxLines || paneChars_ > kMaxChars)) {
    paneChars_ -= textAry_.first().size();
    textAry_.removeFirst();
    rows_.removeFirst();
  }
  unshown_ = std::min(unshown_, textAry_.size());
  if (!rowsPosted_) {
    rowsPosted_ = true;
    QMetaObject::invokeMethod(this, &MeetingChat::showNewRows, Qt::QueuedConnection);
  }
}

void MeetingChat::showNewRows() {
  rowsPosted_ = false;
  const qsizetype shown = textAry_.size() - unshown_;
  const qsizetype gone = chatTableView_->count() - shown;
  if (gone <= 0 && unshown_ == 0) return;
  // One removal and one insertion for the whole turn: the list lays its
  // rows out again once for each.
  if (gone > 0) chatTableView_->model()->removeRows(0, static_cast<int>(gone));
  chatTableView_->insertItems(static_cast<int>(shown), QStringList(unshown_, QString()));
  unshown_ = 0;
  for (qsizetype row = shown; row < textAry_.size(); ++row) showRow(static_cast<int>(row));
  chatTableView_->scrollToBottom();
}

void MeetingChat::showRow(int row) {
  QListWidgetItem* item = chatTableView_->item(row);
  if (item == nullptr) return;
  auto* cell = qobject_cast<ZVMeetingChatCellView*>(chatTableView_->itemWidget(item));
  if (cell == nullptr) {
    cell = new ZVMeetingChatCellView;
    chatTableView_->setItemWidget(item, cell);
  }
  cell->setLineWidth(lineWidth());
  const QString& line = textAry_[row];
  if (beRed_) {
    cell->setchatLabelFrame(line);
  } else {
    cell->setchatLabelFrameS(line);
  }
  const QString mark = markText(rows_[row].fate);
  cell->setMark(mark);
  // What the row reads as, for whoever cannot see the cell.
  item->setData(Qt::AccessibleTextRole, mark.isEmpty() ? line : line + u'\n' + mark);
  // The cell's label was sized by the same measurement: a long line is
  // laid out once, not twice.
  item->setSizeHint(cell->sizeHint());
}

int MeetingChat::lineWidth() const {
  // A hidden list has no width of its own yet; it gets one, and a resize
  // event, when it is shown.
  if (!chatTableView_->isVisible()) return ZVMeetingChatCellView::kWidth;
  return std::min(ZVMeetingChatCellView::kWidth, chatTableView_->viewport()->width());
}

bool MeetingChat::eventFilter(QObject* watched, QEvent* event) {
  if (watched == chatTableView_->viewport() && event->type() == QEvent::Resize && chatTableView_->count() > 0) {
    auto* cell = qobject_cast<ZVMeetingChatCellView*>(chatTableView_->itemWidget(chatTableView_->item(0)));
    if (cell != nullptr && cell->lineWidth() != lineWidth()) redrawRows();
  }
  return QObject::eventFilter(watched, event);
}

void MeetingChat::redrawRows() {
  // Row n shows line n only once the rows have caught up with the lines.
  showNewRows();
  for (int row = 0; row < chatTableView_->count(); ++row) showRow(row);
}
