// The contact outline's model: the shown contact data (a personal user's
// groups and contacts, or the company's departments and members) as rows
// of one column, 20 points high.  A company department's members are asked
// for the first time the outline lists its children (fetchMore): the model
// says which department it wants (membersWanted), its owner sends the
// request and hands the answer back (addSubContact, membersRequestEnded).
//
// One request per department at a time; a department whose answer came,
// even an empty one, is loaded and not asked again; a department whose
// request failed is asked again the next time the outline opens it.
//
// GUI thread only.  The data is shared with other windows, which may only
// append to it (members); syncRows shows what they appended.  The rows read
// a copy of the data taken when they were made (set-up, a refresh, a sync):
// the main window replaces the shared list in place before it hands it on,
// and rows read from it then would name the entries that took their
// places, which is what a refresh uses to find the open and the selected
// entries again.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QAbstractItemModel>
#include <QList>

#include "app/HandOver.h"

class ContactOutlineModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit ContactOutlineModel(QObject* parent = nullptr);
  ~ContactOutlineModel() override;

  // Replaces the shown data (set-up, a refresh or a search result); every
  // row is made anew and every department may be asked again (one whose
  // members are in the data is not).  Null shows nothing.
  void setContactData(SharedContactList data, int logInStyle);
  [[nodiscard]] SharedContactList contactData() const { return data_; }
  [[nodiscard]] int logInStyle() const { return logInStyle_; }

  // The data entry a row shows (a map), or an invalid value.
  [[nodiscard]] QVariant itemAt(const QModelIndex& index) const;

  // The members of one answer of the department-members request: merged
  // into the data (every department with that id), then shown; the
  // department counts as loaded from now on.
  void addSubContact(qint64 deptId, const QVariantList& members);
  // The request for `deptId` ended without members (a refusal or no
  // answer): it may be asked again.
  void membersRequestEnded(qint64 deptId);
  [[nodiscard]] bool isLoading(qint64 deptId) const { return inFlight_.count(deptId) != 0; }
  [[nodiscard]] bool isLoaded(qint64 deptId) const { return loaded_.count(deptId) != 0; }
  // The view opened or closed a row.  A department whose request failed is
  // not asked again while it stays open (every layout of the view would
  // ask); opening it again asks.
  void expansionChanged(const QModelIndex& index, bool expanded);

  // Shows entries that were appended to the data since the rows were made.
  void syncRows();

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 signals:
  // The outline lists a department whose members were never loaded.
  void membersWanted(qint64 deptId);

 private:
  struct Node {
    Node* parent = nullptr;
    int row = 0;
    QList<int> path;  // rows from the top of the data down to this entry
    bool built = false;
    std::vector<std::unique_ptr<Node>> children;
  };

  [[nodiscard]] Node* nodeOf(const QModelIndex& index) const;
  [[nodiscard]] QVariant entryAt(const QList<int>& path) const;
  [[nodiscard]] int childCountInData(const Node& node) const;
  void build(Node& node) const;
  void appendChildren(Node& node, int from, int to) const;
  [[nodiscard]] QModelIndex indexOf(Node& node) const;
  // False when the data shrank under a row (it is then shown anew).
  bool syncNode(Node& node);
  [[nodiscard]] std::optional<qint64> wantedDept(const QModelIndex& parent) const;

  SharedContactList data_;
  // What the rows show: *data_ as it was when they were made.
  QVariantList shown_;
  int logInStyle_ = -1;
  // Rows are made as the view asks for them.
  mutable std::unique_ptr<Node> root_;
  std::set<qint64> inFlight_;
  std::set<qint64> loaded_;
  std::set<qint64> failed_;
};
