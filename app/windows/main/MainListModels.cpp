/*
 * Implements the left list's model and the middle list's model. The left model's rows are entries
 * carrying four picture names, chosen by language and press state. The middle model reads a room
 * list it does not own. Both are flat lists (a valid parent has no rows). Changes that only alter
 * pictures or fonts emit dataChanged for every row with the one role touched. Changing the list or
 * the IP mode resets the model, which clears the views' selection.
 */
#include "app/windows/main/MainListModels.h"

#include <QFont>
#include <QSize>

JoinHostContactModel::JoinHostContactModel(bool english, QObject* parent)
    : QAbstractListModel(parent), english_(english) {
  // The join entry is row 0 and the host entry row 1; the main window tells them apart by these
  // rows.
  entries_.push_back({QStringLiteral("join"), QStringLiteral("参加会议"), QStringLiteral("参加会议 正常 ENG"),
                      QStringLiteral("参加会议-按下"), QStringLiteral("参加会议 按下和经过 (1) ENG")});
  entries_.push_back({QStringLiteral("host"), QStringLiteral("发起会议-正常"), QStringLiteral("发起会议 正常 ENG"),
                      QStringLiteral("发起会议-按下"), QStringLiteral("发起会议 按下 和经过 状态 (1) ENG")});
}

void JoinHostContactModel::setIpMode(bool ip) {
  // A reset rather than row removal, since the count can drop from several rows to one in one
  // step.
  beginResetModel();
  ip_ = ip;
  endResetModel();
}

int JoinHostContactModel::addEntry(const Entry& entry) {
  const int row = static_cast<int>(entries_.size());
  beginInsertRows(QModelIndex(), row, row);
  entries_.push_back(entry);
  endInsertRows();
  return row;
}

// Setting the same row again does nothing. Otherwise every row's picture is refreshed, which
// covers both the old and the new pressed row.
void JoinHostContactModel::setPressedRow(int row) {
  if (row == pressed_) return;
  pressed_ = row;
  if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {mainwin::ImageNameRole});
}

int JoinHostContactModel::rowCount(const QModelIndex& parent) const {
  // Entries stay stored in IP mode, so turning it off shows them again.
  if (parent.isValid()) return 0;
  // An IP build has no hosted rooms, nor anything after them.
  return ip_ ? 1 : static_cast<int>(entries_.size());
}

QVariant JoinHostContactModel::data(const QModelIndex& index, int role) const {
  // Rows past rowCount, such as stored entries hidden in IP mode, answer nothing.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Entry& e = entries_[static_cast<size_t>(index.row())];
  const bool pressed = index.row() == pressed_;
  switch (role) {
    case mainwin::ImageNameRole:
      if (pressed) return english_ ? e.pressedEng : e.pressed;
      return english_ ? e.normalEng : e.normal;
    case Qt::AccessibleTextRole:
      return e.name;
    case Qt::SizeHintRole:
      // Fixed 80 px rows; a width of 0 leaves the width to the view.
      return QSize(0, 80);
    default:
      return {};
  }
}

// Also clears the bold row, since an index into the old list could name a different room in the
// new one.
void RightTableModel::setRooms(const RoomList* rooms, bool joinChosen) {
  beginResetModel();
  rooms_ = rooms;
  joinChosen_ = joinChosen;
  selected_ = -1;
  endResetModel();
}

void RightTableModel::setSelectedRow(int row) {
  selected_ = row;
  if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {Qt::FontRole});
}

int RightTableModel::rowCount(const QModelIndex& parent) const {
  // A null or empty list has no rows. The guard keeps size() - 1 from giving -1, and a one-entry
  // list shows nothing because its only entry is the closing one.
  if (parent.isValid() || rooms_ == nullptr || rooms_->empty()) return 0;
  // The last entry closes the list and is no row.
  return static_cast<int>(rooms_->size()) - 1;
}

QVariant RightTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const RoomEntry& e = (*rooms_)[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return e.roomName;
    case mainwin::ImageNameRole: {
      // The demo rooms have pictures of their own, recognised by their
      // Chinese names in the first two rows of the join list.
      if (joinChosen_ && index.row() == 0 && e.roomName == QStringLiteral("标清演示大厅")) return e.roomName;
      if (joinChosen_ && index.row() == 1 && e.roomName == QStringLiteral("高清演示大厅")) return e.roomName;
      // Every other room, and the demo names found outside the join list or in other rows, get the
      // common picture.
      return QStringLiteral("普通房间");
    }
    case Qt::FontRole: {
      QFont font;
      // Only the selected row is bold; -1 makes every row regular.
      font.setBold(index.row() == selected_);
      return font;
    }
    case Qt::SizeHintRole:
      return QSize(0, 50);
    default:
      return {};
  }
}
