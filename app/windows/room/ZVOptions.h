// The audio and video options pane: picture size, video bandwidth and frame
// rate (directly or by one of three presets), voice quality and four audio
// effects.  Every choice is stored in the settings, so the pane shows it
// again next time, and handed at once to the SDK object (ConfigAVParam,
// write) in a zeroed record for the camera's channel 0 that names only the
// changed setting.  The meeting room window opens one non-modal pane.
//
// Controls by objectName: the combo boxes "size", "netWeight", "hz"; the
// segments "videoQuality" (4) and "voiceQuality" (3), each a QButtonGroup
// of checkable buttons with ids 0..n-1; the switches "VocNOC", "VocAEC",
// "VocDSV", "VocAGC".  A user's choice arrives by activated / idClicked /
// clicked; the pane's own selections run the handlers explicitly, so a
// selection that keeps the index still counts.
//
// GUI thread only; an application context must be installed.
#pragma once

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QShowEvent;

class ZVOptions : public QWidget {
  Q_OBJECT

 public:
  explicit ZVOptions(QWidget* parent = nullptr);

  // The three lists: item texts of "size", "netWeight" and "hz".
  static QStringList second();
  static QStringList third();
  static QStringList fourth();

  // Stores, hands over and derives the preset for one combo box's current
  // item; an index outside the list stores and sends nothing.
  void comboBoxSelectionDidChange(QComboBox* box);
  // Moves the preset segment to match the three boxes; stores nothing.
  void isOneOfTaocan();
  void videoSegment(int segment);
  void voiceSegment(int segment);
  void VocNOC(QAbstractButton* sender);
  void VocAEC(QAbstractButton* sender);
  void VocDSV(QAbstractButton* sender);
  void VocAGC(QAbstractButton* sender);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void initVoice();
  void initVideo();
  // Selects the three items without a signal, then runs the handler for
  // each, in this order.
  void SelectVideo(int sizeIndex, int netIndex, int hzIndex);
  void Switch(QAbstractButton* sender, const char* key, uint32_t mask);

  QComboBox* size_ = nullptr;
  QComboBox* netWeight_ = nullptr;
  QComboBox* hz_ = nullptr;
  QButtonGroup* videoQuality_ = nullptr;
  QButtonGroup* voiceQuality_ = nullptr;
  QAbstractButton* vocNOC_ = nullptr;
  QAbstractButton* vocAEC_ = nullptr;
  QAbstractButton* vocDSV_ = nullptr;
  QAbstractButton* vocAGC_ = nullptr;
};
