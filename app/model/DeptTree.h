// The company's department tree, built from the flat "deptInfoList" of the
// web answer that lists a user's organisation (command 40).  The login
// window builds it at login and the main window again at each refresh.
//
// Each department is its list entry as received (every member kept, "id"
// and "pid" read as whole numbers) plus "deptInfoList": the list of its
// sub-departments, which the contact outline later also fills with members
// and the filler entry.
//
// Any thread; pure.
#pragma once

#include <QVariantList>

// The rules, in order:
// - The root: walking the list from its last entry to its first, the
//   entry whose "id" equals a marker that starts at 0 gets "pid" "-1" (the
//   text), and the marker becomes -1.  So the department with id 0 nearest
//   the end becomes the root; marked anew on every call.
// - The top entries are the children of the marker's final value (-1 with
//   a root, else 0).  The children of a parent are gathered by walking the
//   entries not yet taken from the last to the first; each child is taken
//   and its own children are gathered into it at once (depth first), so
//   every level lists its departments in the reverse of the list's order
//   and no entry is visited again once taken.
// - A department whose parent chain does not reach the top is left out.
// - Nesting stops at kDeptTreeMaxDepth levels: a deeper chain, which no
//   organisation has, is left out rather than exhausting the stack.
inline constexpr int kDeptTreeMaxDepth = 256;

struct DeptTree {
  // The top departments.
  QVariantList tops;
  // For the caller's log line: the gathering steps taken, the entries left
  // out, and whether the depth bound cut a chain.
  int steps = 0;
  qsizetype leftOut = 0;
  bool depthCut = false;
};

DeptTree buildDeptTree(const QVariantList& deptInfoList);
