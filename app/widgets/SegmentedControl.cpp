#include "app/widgets/SegmentedControl.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

SegmentedControl::SegmentedControl(QWidget* parent) : SegmentedControl(QStringList(), parent) {}

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent) : QWidget(parent) {
  group_ = new QButtonGroup(this);
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  connect(group_, &QButtonGroup::idClicked, this, [this](int segment) {
    // A click on the checked segment keeps it checked, as in exclusive
    // mode, also while the group is not exclusive yet.
    setSelectedSegment(segment);
    emit segmentClicked(segment);
  });
  setSegments(labels);
}

void SegmentedControl::setSegments(const QStringList& labels) {
  for (QAbstractButton* button : group_->buttons()) {
    group_->removeButton(button);
    delete button;
  }
  for (int i = 0; i < labels.size(); ++i) {
    auto* button = new QPushButton(labels[i], this);
    button->setObjectName(QStringLiteral("segment%1").arg(i));
    button->setCheckable(true);
    button->setFocusPolicy(Qt::TabFocus);
    // The width comes from the stretch factors alone (placeSegments), not
    // from the button's own padded size hint.
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    group_->addButton(button, i);
    layout_->addWidget(button);
  }
  placeSegments();
  // Exclusive only with a segment checked: a fresh control shows none.
  group_->setExclusive(false);
}

int SegmentedControl::segmentCount() const { return static_cast<int>(group_->buttons().size()); }

QString SegmentedControl::labelForSegment(int segment) const {
  const QAbstractButton* button = group_->button(segment);
  return button != nullptr ? button->text() : QString();
}

void SegmentedControl::setLabel(int segment, const QString& label) {
  if (QAbstractButton* button = group_->button(segment)) button->setText(label);
  placeSegments();
}

void SegmentedControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeSegments();
}

void SegmentedControl::placeSegments() {
  // Equal thirds cut a long label ("Company User") while a short one has
  // room to spare: each segment gets its text's width plus an equal share
  // of what is left, so every label is whole whenever the texts fit at
  // all.  The layout keeps the order and the placement; the stretch
  // factors carry the shares.
  const int n = segmentCount();
  if (n == 0) return;
  int texts = 0;
  for (int i = 0; i < n; ++i) {
    const QAbstractButton* b = group_->button(i);
    texts += b->fontMetrics().horizontalAdvance(b->text());
  }
  const int spare = std::max(0, width() - texts) / n;
  for (int i = 0; i < n; ++i) {
    QAbstractButton* b = group_->button(i);
    const int share = b->fontMetrics().horizontalAdvance(b->text()) + spare;
    layout_->setStretch(i, std::max(1, share));
  }
}

int SegmentedControl::selectedSegment() const { return group_->checkedId(); }

void SegmentedControl::setSelectedSegment(int segment) {
  group_->setExclusive(false);
  for (QAbstractButton* button : group_->buttons()) button->setChecked(group_->id(button) == segment);
  group_->setExclusive(group_->checkedButton() != nullptr);
}

QAbstractButton* SegmentedControl::segmentButton(int segment) const { return group_->button(segment); }
