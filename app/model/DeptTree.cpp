#include "app/model/DeptTree.h"

#include <QHash>
#include <QVariantMap>

#include <vector>

namespace {

constexpr const char* kId = "id";
constexpr const char* kPid = "pid";
constexpr const char* kDeptInfoList = "deptInfoList";

// A whole number from a JSON number or a text: the text's leading decimal
// number, 0 without one.
qint64 WholeNumber(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return value.toLongLong();
  const QString text = value.toString().trimmed();
  qsizetype end = 0;
  if (end < text.size() && (text[0] == u'-' || text[0] == u'+')) ++end;
  while (end < text.size() && text[end].isDigit()) ++end;
  bool ok = false;
  const qint64 number = text.left(end).toLongLong(&ok);
  return ok ? number : 0;
}

// Each entry's "id" and "pid" are read once, and the entries are indexed
// by parent, so gathering a parent's children visits only them: the build
// takes time in proportion to the list, not to its square (a flat list of
// many departments, or a long chain, would otherwise hold the caller for
// minutes).
class Builder {
 public:
  explicit Builder(const QVariantList& list) {
    entries_.reserve(static_cast<size_t>(list.size()));
    ids_.reserve(static_cast<size_t>(list.size()));
    pids_.reserve(static_cast<size_t>(list.size()));
    for (const QVariant& item : list) {
      entries_.push_back(item.toMap());
      ids_.push_back(WholeNumber(entries_.back().value(kId)));
      pids_.push_back(WholeNumber(entries_.back().value(kPid)));
    }
    taken_.assign(entries_.size(), false);
  }

  qint64 MarkRoot() {
    qint64 marker = 0;
    for (size_t i = entries_.size(); i-- > 0;) {
      if (ids_[i] == marker) {
        entries_[i].insert(kPid, QStringLiteral("-1"));
        pids_[i] = -1;
        marker = -1;
      }
    }
    // Last to first within each parent, the order the gathering walks in.
    for (size_t i = entries_.size(); i-- > 0;) children_[pids_[i]].push_back(i);
    return marker;
  }

  // depth: the level of the children gathered (0 for the top).
  QVariantList Gather(qint64 parentId, int depth) {
    ++steps_;
    QVariantList children;
    const auto found = children_.constFind(parentId);
    if (found == children_.cend()) return children;
    // The index's list is not changed while it is walked: a deeper level
    // only marks entries taken.
    const std::vector<size_t>& candidates = found.value();
    for (const size_t i : candidates) {
      if (taken_[i]) continue;
      if (depth >= kDeptTreeMaxDepth) {
        cut_ = true;
        break;
      }
      taken_[i] = true;
      QVariantMap dept = entries_[i];
      dept.insert(kDeptInfoList, Gather(ids_[i], depth + 1));
      children.append(dept);
    }
    return children;
  }

  int steps() const { return steps_; }
  bool cut() const { return cut_; }
  qsizetype leftOut() const {
    qsizetype n = 0;
    for (const bool t : taken_) n += t ? 0 : 1;
    return n;
  }

 private:
  std::vector<QVariantMap> entries_;
  std::vector<qint64> ids_;
  std::vector<qint64> pids_;
  std::vector<bool> taken_;
  // By parent id as the answer writes it: Qt's hash is seeded per process,
  // so no answer can put every department in one bucket.
  QHash<qint64, std::vector<size_t>> children_;
  int steps_ = 0;
  bool cut_ = false;
};

}  // namespace

DeptTree buildDeptTree(const QVariantList& deptInfoList) {
  Builder builder(deptInfoList);
  const qint64 top = builder.MarkRoot();
  DeptTree tree;
  tree.tops = builder.Gather(top, 0);
  tree.steps = builder.steps();
  tree.leftOut = builder.leftOut();
  tree.depthCut = builder.cut();
  return tree;
}
