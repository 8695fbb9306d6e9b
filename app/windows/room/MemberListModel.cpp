/*
 * Exposes copies of member records as flat rows that carry only an accessible name, an id and a
 * fixed size, while the row widgets paint the rest. setRows trims or extends the rows at the end
 * and overwrites the remaining rows in place; appendRow and removeRowAt add or drop one row, each
 * inside the model's insert or remove notices.
 */
#include "app/windows/room/MemberListModel.h"

#include <QSize>
#include <QString>

#include <algorithm>
#include <cstring>
#include <optional>

#include "app/windows/room/ZVMeetingContactCellView.h"

int MemberListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MemberListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const ZVSDK_UserInfo& u = rows_[static_cast<size_t>(index.row())].pUser;
  switch (role) {
    // The row widget shows the name; the view paints none under it.
    case Qt::AccessibleTextRole:
      return MemberName(u);
    case kUserIdRole:
      return QVariant::fromValue<uint>(u.dwUserID);
    case Qt::SizeHintRole:
      return QSize(ZVMeetingContactCellView::kWidth, kRowHeight);
    default:
      return {};
  }
}

Qt::ItemFlags MemberListModel::flags(const QModelIndex& index) const {
  // Rows are never selected.
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void MemberListModel::setRows(const std::vector<ZVSDK_User>& rows) {
  const int had = rowCount();
  const int now = static_cast<int>(rows.size());
  // Shrinking first means the loop below only sees rows both lists share; for 5 rows becoming 3,
  // rows 3 and 4 go.
  if (now < had) {
    beginRemoveRows({}, now, had - 1);
    rows_.resize(rows.size());
    endRemoveRows();
  }
  if (now > had) {
    beginInsertRows({}, had, now - 1);
    rows_.insert(rows_.end(), rows.begin() + had, rows.end());
    endInsertRows();
  }
  // Only rows whose name or id changed are told as changed: the view
  // repaints what it is told of, and the refresh sets the same rows every
  // second.
  std::optional<int> first;
  int last = 0;
  for (int row = 0; row < std::min(had, now); ++row) {
    ZVSDK_User& kept = rows_[static_cast<size_t>(row)];
    const ZVSDK_User& given = rows[static_cast<size_t>(row)];
    const bool shown_alike =
        kept.pUser.dwUserID == given.pUser.dwUserID &&
        std::strncmp(kept.pUser.szNickName, given.pUser.szNickName, sizeof kept.pUser.szNickName) == 0;
    // Overwritten even when alike, so status fields stay current without a repaint.
    kept = given;
    if (shown_alike) continue;
    if (!first) first = row;
    last = row;
  }
  // One notice spans the first to the last changed row; if rows 1 and 4 change, rows 1 through 4
  // are told.
  if (first) emit dataChanged(index(*first), index(last));
}

void MemberListModel::appendRow(const ZVSDK_User& user) {
  const int row = rowCount();
  beginInsertRows({}, row, row);
  rows_.push_back(user);
  endInsertRows();
}

void MemberListModel::removeRowAt(int row) {
  if (row < 0 || row >= rowCount()) return;
  beginRemoveRows({}, row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
}
