// The member table's model: the members the table shows, one row each, in
// order.  A reload changes the rows in place and adds or drops rows only at
// the end, so the widgets of the rows in view (index widgets of the view)
// stay and are filled again row by row; an entry adds the last row, an
// exit drops its own row.
//
// GUI thread only.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

#include "app/windows/room/MemberNames.h"
#include "sdk/facade/dARazaravARA.h"

class MemberListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 50;
  // The member's id; his name is the accessible text.
  static constexpr int kUserIdRole = Qt::UserRole + 1;

  using QAbstractListModel::QAbstractListModel;

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

  [[nodiscard]] const std::vector<ZVSDK_User>& rows() const { return rows_; }
  void setRows(const std::vector<ZVSDK_User>& rows);
  void appendRow(const ZVSDK_User& user);
  void removeRowAt(int row);

 private:
  std::vector<ZVSDK_User> rows_;
};
