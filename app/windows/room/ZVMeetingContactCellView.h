// One row of the meeting room's member list: the member's portrait
// ("HeadPortrait"), name ("Name") and four buttons ("voice", "viewVideo",
// "castVideo", "speaker"), each child named as it is here.  The row only
// shows: the member list chooses the portrait, enables, hides and moves the
// buttons (moveForCombinedStream), and acts on the clicks.  A click emits
// the application's member-row notification at once ("ClickVoiceBtn",
// "clickViewVideoBtn", "clickCastVideoBtn", "ClickSpeakerBtn") with the
// user information "Button" (the clicked button, a QObject*), "dwID" (the
// row's member), "nMainVidCap" (his main video channel) and "presence"
// (his presence, ZVSDK_UserInfo::presence: the id alone may be another
// member's by the time the click is acted on).
//
// GUI thread only; an application context must be installed before a
// click.
#pragma once

#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QToolButton>
#include <QWidget>

#include <cstdint>

class ZVMeetingContactCellView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(uint dwID READ dwID WRITE setDwID)
  Q_PROPERTY(int nMainVidCap READ nMainVidCap WRITE setNMainVidCap)
  Q_PROPERTY(qulonglong presence READ presence WRITE setPresence)

 public:
  // The row's size and its children's places.  In a room that sends one
  // combined stream the voice button is the only one left: it moves to the
  // speaker button's place and the name widens up to it.
  static constexpr int kWidth = 245;
  static constexpr int kHeight = 50;
  static constexpr QRect kPortraitFrame{8, 9, 32, 32};
  static constexpr QRect kNameFrame{45, 17, 72, 17};
  static constexpr QRect kVoiceFrame{120, 9, 30, 32};
  static constexpr QRect kViewVideoFrame{150, 9, 30, 32};
  static constexpr QRect kCastVideoFrame{180, 9, 30, 32};
  static constexpr QRect kSpeakerFrame{210, 9, 30, 32};
  static constexpr QPoint kCombinedVoiceOrigin{210, 9};
  static constexpr QSize kCombinedNameSize{155, 17};

  explicit ZVMeetingContactCellView(QWidget* parent = nullptr);

  // The buttons' images: voice "handup" while the hand is up (it wins over
  // the voice state), else "voiceOn" / "voiceOff"; "videoOn" / "videoOff";
  // "viewOn" / "viewOff"; "speakerOn" / "speakerOff".
  void initWithVoice(bool voice, bool castVideo, bool viewVideo, bool handUp, bool speaker);
  // My own row while my cast voice waits for the floor: voice
  // "voiceHeld", after initWithVoice.  Its voice bit is off meanwhile, and
  // "voiceOff" would say a click opens the voice, where it closes it.
  void showVoiceHeld();
  // The portrait's image name; empty shows none.
  void setPortrait(const QString& imageName);

  [[nodiscard]] uint32_t dwID() const { return dwID_; }
  void setDwID(uint32_t id) { dwID_ = id; }
  [[nodiscard]] int32_t nMainVidCap() const { return nMainVidCap_; }
  void setNMainVidCap(int32_t channel) { nMainVidCap_ = channel; }
  [[nodiscard]] qulonglong presence() const { return presence_; }
  void setPresence(qulonglong presence) { presence_ = presence; }

  // Every child back at its place, enabled and shown: a row used again
  // for another member starts from here.
  void resetLayout();
  // The voice button at kCombinedVoiceOrigin, the name kCombinedNameSize.
  void moveForCombinedStream();

  QLabel* HeadPortrait = nullptr;
  QLabel* Name = nullptr;
  QToolButton* voice = nullptr;
  QToolButton* viewVideo = nullptr;
  QToolButton* castVideo = nullptr;
  QToolButton* speaker = nullptr;

  [[nodiscard]] QSize sizeHint() const override { return {kWidth, kHeight}; }

 private:
  void clickVoiceBtn();
  void clickViewVideoBtn();
  void clickCastVideoBtn();
  void clickSpeakerBtn();
  QVariantMap userInfo(QToolButton* button) const;

  uint32_t dwID_ = 0;
  int32_t nMainVidCap_ = 0;
  qulonglong presence_ = 0;
};
