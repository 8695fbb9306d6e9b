// The items of the chat's target box ("comboBox", MeetingChat.h): "All
// Users", one item per member in the member list's order, and the item of
// a chosen member who left.  A model of its own rather than the box's
// list of items: the box asks for the texts of the items it shows (the
// chosen one, the rows of its list while open), so a member's label is
// made when it shows, and a new set of targets that differs in nothing
// costs a compare per member and tells the box nothing.  The member list
// is refilled, and the targets set again, at every status change of the
// room, and a room of hundreds changes many times a second.
//
// GUI thread only.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

#include "sdk/facade/ZVSDKRecords.h"

class ChatTargetModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // An item's data: the member's user id (Qt::UserRole, the box's item
  // data; 0 for all users), his presence, and whether the item is that of
  // a chosen member who left.
  static constexpr int kGoneRole = Qt::UserRole + 1;
  static constexpr int kPresenceRole = Qt::UserRole + 2;

  struct Target {
    // The item's text where it is not a member's label: "All Users", or
    // the words of a member who left.
    QString text;
    // The member, as the list has him (his id alone for a member who
    // left), and whether another member bears his display name.
    ZVSDK_UserInfo member{};
    bool namesake = false;
    bool gone = false;
    // Whether the two items show and carry the same.
    [[nodiscard]] bool SameItem(const Target& other) const;
  };

  using QAbstractListModel::QAbstractListModel;

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

  // The items become targets: items are changed in place and added or
  // dropped at the end, and only those that differ are told changed.
  void setTargets(std::vector<Target> targets);

 private:
  std::vector<Target> targets_;
};
