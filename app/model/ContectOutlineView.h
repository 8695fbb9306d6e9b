// The tree view the window layouts use for people and groups: Qt's tree
// view as it stands, a class of its own so layouts and tests can name it.
// GUI thread only.
#pragma once

#include <QTreeView>

class ContectOutlineView : public QTreeView {
  Q_OBJECT

 public:
  explicit ContectOutlineView(QWidget* parent = nullptr);
};
