/*
 * Only passes the parent on to QTreeView.
 */
#include "app/model/ContectOutlineView.h"

ContectOutlineView::ContectOutlineView(QWidget* parent) : QTreeView(parent) {}
