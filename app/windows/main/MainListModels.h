// The models of the main window's two lists.  The left list
// ("JoinHostContact") chooses what the middle column shows: the rooms to
// join, the rooms hosted, and any entry another part of the window adds
// (the contacts); each row is a picture, normal or pressed, English or
// Chinese.  The middle list ("RightTableView") shows a room list but its
// last entry, which closes every list without being a row; each row has
// its room's name and picture, and the selected row is bold.
//
// GUI thread only.  The middle model reads the list it is given; whoever
// changes that list resets the model (setRooms) before the view paints.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

#include "app/windows/main/RoomEntry.h"

namespace mainwin {
// The picture of a row by its name (the property imageName of image views).
inline constexpr int ImageNameRole = Qt::UserRole + 1;
}  // namespace mainwin

class JoinHostContactModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  struct Entry {
    QString name;  // the entry's accessible text
    QString normal, normalEng, pressed, pressedEng;
  };

  explicit JoinHostContactModel(bool english, QObject* parent = nullptr);

  // "join" and "host"; in an IP build "join" only.
  void setIpMode(bool ip);
  // Appends an entry; returns its row.
  int addEntry(const Entry& entry);
  // The row whose picture is pressed; -1: none.
  void setPressedRow(int row);
  [[nodiscard]] int pressedRow() const { return pressed_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  bool english_;
  bool ip_ = false;
  int pressed_ = -1;
  std::vector<Entry> entries_;
};

class RightTableModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  // The list shown (not copied: it must outlive the model's use of it) and
  // whether the join list is chosen in the left list (the demo rooms'
  // pictures).
  void setRooms(const RoomList* rooms, bool joinChosen);
  void setSelectedRow(int row);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  const RoomList* rooms_ = nullptr;
  bool joinChosen_ = false;
  int selected_ = -1;
};
