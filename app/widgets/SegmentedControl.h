// A row of checkable buttons of which at most one is checked: the login
// window's mode control, and any other choice among a few labelled
// segments.  Each segment is a flat QPushButton named "segment<N>"; a
// segment's width follows its label, so a long label is not cut where the
// labels fit the control.
//
// A click on a segment checks it and emits segmentClicked (the control's
// action); setSelectedSegment checks one without emitting, as a program
// sets the choice.
//
// GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;

class SegmentedControl : public QWidget {
  Q_OBJECT

 public:
  explicit SegmentedControl(QWidget* parent = nullptr);
  explicit SegmentedControl(const QStringList& labels, QWidget* parent = nullptr);

  // Replaces the segments; none is checked afterwards.
  void setSegments(const QStringList& labels);
  [[nodiscard]] int segmentCount() const;
  [[nodiscard]] QString labelForSegment(int segment) const;
  void setLabel(int segment, const QString& label);

  // The checked segment, or -1.
  [[nodiscard]] int selectedSegment() const;
  // Checks the segment, or none for a value out of range; no signal.
  void setSelectedSegment(int segment);

  [[nodiscard]] QAbstractButton* segmentButton(int segment) const;

 signals:
  // The user clicked the segment (now checked).
  void segmentClicked(int segment);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Widths by text, so no label is cut while the texts fit.
  void placeSegments();

  QButtonGroup* group_ = nullptr;
  QHBoxLayout* layout_ = nullptr;
};
