/*
 * Serves the items of the chat's target box from a vector of targets, and takes a new set of
 * targets by comparing it with the held one row by row. data() makes a member's label only when
 * the box asks for that row. setTargets() overwrites the rows that differ in place, reports them
 * in one dataChanged span, and then removes or appends rows at the end.
 */
#include "app/windows/room/ChatTargetModel.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "app/windows/room/MemberNames.h"

// Compares what data() shows and carries, plus the guest state and nickname bytes that a label is
// made from; strncmp stops at the array's size, so a nickname that fills the array without a
// terminator still compares.
bool ChatTargetModel::Target::SameItem(const Target& other) const {
  return text == other.text && member.dwUserID == other.member.dwUserID && member.presence == other.member.presence &&
         namesake == other.namesake && gone == other.gone && MemberIsGuest(member) == MemberIsGuest(other.member) &&
         std::strncmp(member.szNickName, other.member.szNickName, sizeof member.szNickName) == 0;
}

int ChatTargetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(targets_.size());
}

QVariant ChatTargetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Target& t = targets_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      // A member's item has empty text, so its label is made here from his record and the namesake
      // flag.
      return t.text.isEmpty() ? MemberLabel(t.member, t.namesake) : t.text;
    case Qt::UserRole:
      return QVariant::fromValue<uint>(t.member.dwUserID);
    case kPresenceRole:
      return QVariant::fromValue<qulonglong>(t.member.presence);
    case kGoneRole:
      return t.gone;
    default:
      return {};
  }
}

void ChatTargetModel::setTargets(std::vector<Target> targets) {
  const int had = rowCount();
  const int now = static_cast<int>(targets.size());
  std::optional<int> first;
  int last = 0;
  // Only the rows both sets share are compared; the rows past them are removed or inserted below.
  for (int row = 0; row < std::min(had, now); ++row) {
    Target& kept = targets_[static_cast<size_t>(row)];
    Target& given = targets[static_cast<size_t>(row)];
    if (kept.SameItem(given)) continue;
    kept = std::move(given);
    if (!first) first = row;
    last = row;
  }
  // One signal covers every row from the first change to the last, unchanged rows between them
  // included: if rows 2 and 5 differ, rows 2 to 5 are reported.
  if (first) emit dataChanged(index(*first), index(last));
  if (now < had) {
    beginRemoveRows({}, now, had - 1);
    // Shrinking to the new count drops rows now to had-1, inside the remove bracket that the view
    // needs.
    targets_.resize(targets.size());
    endRemoveRows();
  }
  if (now > had) {
    beginInsertRows({}, had, now - 1);
    // Only the given rows from had on are moved here; the loop has already taken the earlier ones.
    targets_.insert(targets_.end(), std::make_move_iterator(targets.begin() + had),
                    std::make_move_iterator(targets.end()));
    endInsertRows();
  }
}
