// The department tree on arbitrary lists: each three bytes make a
// department (id, parent, and whether the ids come as numbers or texts),
// from a small range so that cycles, shared ids, orphans and long chains
// come often.  Every department is placed at most once, and the tree is
// no deeper than kDeptTreeMaxDepth.
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/model/DeptTree.h"

namespace {

qsizetype Count(const QVariantList& level, int depth) {
  if (depth > kDeptTreeMaxDepth) std::abort();
  qsizetype n = 0;
  for (const QVariant& dept : level) n += 1 + Count(dept.toMap().value("deptInfoList").toList(), depth + 1);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QVariantList list;
  for (size_t at = 0; at + 3 <= size; at += 3) {
    const int id = data[at] % 64;
    const int pid = data[at + 1] % 64;
    const bool text = (data[at + 2] & 1) != 0;
    QVariantMap dept;
    dept.insert("id", text ? QVariant(QString::number(id)) : QVariant(id));
    dept.insert("pid", text ? QVariant(QString::number(pid)) : QVariant(pid));
    dept.insert("name", QString::number(at));
    list.append(dept);
  }
  const DeptTree tree = buildDeptTree(list);
  if (Count(tree.tops, 1) + tree.leftOut != list.size()) std::abort();
  return 0;
}
