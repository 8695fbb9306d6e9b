// The meeting room window's controls about the room as a whole and about
// the user himself: the mode segment ("mainSegmented": "Main Mode" or
// "Free Mode", switched by a chair or assistant), the own voice and video
// buttons, my name, and the whiteboard controls (the hidden drawing-right
// button "testBtn", undo once and undo all, pen colour "whiteColorC" and
// line width "whiteLineC", remembered in the settings), and the button that
// opens the audio and video options.  refresh() is the
// controls' part of the one-second refresh.
//
// The own buttons are checkable but a click does not toggle them: it asks
// the SDK to start or stop the cast, and the button then shows what the SDK
// reports (a refused start stays off).  The mode segment changes the room
// only on a user's click; the refresh selects it silently.
//
// GUI thread only; an application context with an SDK must be installed
// while the object lives.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <cstdint>
#include <optional>

#include "app/windows/room/ZVOptions.h"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QWidget;

// A checkable button that a click does not toggle: its action sets the
// state from the SDK's answer.
class OwnCastButton : public QPushButton {
  Q_OBJECT

 public:
  using QPushButton::QPushButton;

 protected:
  void nextCheckState() override {}
};

class MeetingModes : public QObject {
  Q_OBJECT

 public:
  // The controls are made as children of host, unplaced.  eng: the
  // English images.
  MeetingModes(QWidget* host, bool eng);

  QButtonGroup* mainSegmented() const { return mainSegmented_; }
  QAbstractButton* shareMyVoiceBtn() const { return shareMyVoiceBtn_; }
  QAbstractButton* shareMyVideoBtn() const { return shareMyVideoBtn_; }
  QAbstractButton* testBtn() const { return testBtn_; }
  QAbstractButton* releaseOneEWBBtn() const { return releaseOneEWBBtn_; }
  QAbstractButton* releaseEWBBtn() const { return releaseEWBBtn_; }
  QLabel* userName() const { return userName_; }
  QComboBox* whiteColorC() const { return whiteColorC_; }
  QComboBox* whiteLineC() const { return whiteLineC_; }
  // "optionsBtn" opens the audio and video options pane: one non-modal
  // pane, a window of the room window's own, raised again while open.
  QAbstractButton* optionsBtn() const { return optionsBtn_; }
  void openOptions();
  ZVOptions* options() const { return options_; }
  // My user type as the last refresh read it (0 before the first).
  int32_t UserType() const { return UserType_; }

  // The window's load steps.
  void setOwnButtonImages();
  // Logs the microphone level and applies the stored pen.
  void yinliang();
  // The whiteboard's paper and the stored pen shown in the combo boxes
  // (nothing stored again).
  void initWhite();
  void hideWhiteboardButton();

  // The refresh: my type, the mode segment, my name, the own buttons,
  // drawing and the whiteboard button.  A change of whether I may draw is
  // told over the whiteboard (not at the first refresh: nothing changed
  // for the user then).
  void refresh();

  // The whiteboard, where the drawing notices show: its tool tip says
  // whether I may draw, and a drag on it (or on any widget inside it)
  // while I may not says why beside the pointer, in a notice drawn as the
  // tool tips of the controls a rule turns off ("whiteboardNotice", shown
  // for Timing::whiteboardNotice).
  void watchWhiteboard(QWidget* board);
  // Tells over the whiteboard which of my grants (my status bits before
  // the session was lost, and now) the room did not give back.
  void tellLostGrants(uint32_t before, uint32_t after);
  // Whether a drag draws, as the last refresh decided; unknown before it.
  std::optional<bool> mayDraw() const { return mayDraw_; }
  // While the session is away (lost, being brought back) what the controls
  // would send reaches nobody, and a whiteboard change made here alone
  // would be undone by the others' boards after the return: undo, clear,
  // a drag, the mode segment, my voice and video and the whiteboard right
  // are refused, told over the whiteboard (kAwayNotice).  The whiteboard
  // acts are also refused while the SDK says the board cannot reach the
  // room (it is being given back after a return).
  void setAway(bool away) { away_ = away; }
  static constexpr const char* kAwayNotice =
      "Not done: the connection to the meeting is lost. Try again once you are back in the room.";

  // Segment 0: admin mode on, speak-free off; 1: the opposite.
  void meetingStateSeg(int segment);
  // StartCastAudio / StartCastVideo with the button's state (no button:
  // stop), then the button shows what the SDK reports.
  void OnCastMyAudio(QAbstractButton* button);
  void OnCastMyVideo(QAbstractButton* button);
  void shareSoundsOnOffMe();
  // Nothing in speak-free mode unless I am speaker.
  void shareVideoOnOffMe();
  // Gives my drawing right back, when I hold it.
  void whiteOnOff();
  // Undo takes back my newest drawing on the shown page; Clear, 1,000 of
  // them: what I drew, never another member's.  When the page then holds
  // only what I drew before a return of the meeting service, which nobody
  // can tell was mine any more, the whiteboard says so (kBeforeReturnNotice).
  void releaseOneEWB();
  void releaseEWB();
  static constexpr const char* kBeforeReturnNotice =
      "What you drew before the meeting service came back can no longer be taken off: the room cannot tell it was "
      "yours.";
  // A user's pen choice in "whiteColorC" or "whiteLineC".
  void comboBoxSelectionDidChange(QComboBox* box);

  // The SDK's callbacks (the controls' part).
  void OnAdminModeChanged(uint8_t admin_mode);
  void OnStatusChanged(uint32_t bits, uint8_t set);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Shows text as a tool tip at global over the whiteboard.
  void tellOnWhiteboard(const QString& text, const QPoint& global);
  // True, with the away notice told over the whiteboard, while the session
  // is away (board: also while the SDK's board cannot reach the room).
  bool refusedAway(bool board);
  // True, with the reason told over the whiteboard, while the room's rules
  // do not let me draw: then I take nothing off the board either.
  bool refusedWithoutRight();
  // After an undo or a clear: kBeforeReturnNotice, when it applies.
  void tellIfOnlyBeforeReturn();

  bool eng_ = false;
  bool away_ = false;
  int32_t UserType_ = 0;
  QButtonGroup* mainSegmented_ = nullptr;
  OwnCastButton* shareMyVoiceBtn_ = nullptr;
  OwnCastButton* shareMyVideoBtn_ = nullptr;
  QPushButton* testBtn_ = nullptr;
  QPushButton* releaseOneEWBBtn_ = nullptr;
  QPushButton* releaseEWBBtn_ = nullptr;
  QLabel* userName_ = nullptr;
  QComboBox* whiteColorC_ = nullptr;
  QComboBox* whiteLineC_ = nullptr;
  QPushButton* optionsBtn_ = nullptr;
  QPointer<ZVOptions> options_;
  QPointer<QWidget> board_;
  QPointer<QLabel> notice_;  // the whiteboard notice, made on first use
  std::optional<bool> mayDraw_;
  QString drawReason_;
  // The whiteboard drag under way: where it was pressed, and whether it
  // was told already (a press the widgets pass up reaches the filter once
  // per widget).
  bool boardPressed_ = false;
  bool boardDragTold_ = false;
  QPoint boardPressAt_;
};
