/*
 * Builds a member row's children at fixed frames and turns each button click into an application
 * notification carrying the row's member data. The constructor creates the portrait, name and four
 * buttons, connects each clicked signal to its private slot and places everything through
 * resetLayout. The member list then sets images through initWithVoice, showVoiceHeld and
 * setPortrait, and fills in the id, channel and presence. Each slot builds its payload through
 * userInfo at click time, so it carries the values the setters stored last.
 */
#include "app/windows/room/ZVMeetingContactCellView.h"

#include <QVariant>
#include <QVariantMap>

#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/widgets/FitLabel.h"
#include "app/windows/room/MemberImages.h"

namespace {

QToolButton* MakeButton(QWidget* parent, const char* name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoRaise(true);
  button->setIconSize(QSize(22, 22));
  button->setFocusPolicy(Qt::NoFocus);
  // No focus policy, so a click on a button does not take keyboard focus away from the list.
  return button;
}

}  // namespace

ZVMeetingContactCellView::ZVMeetingContactCellView(QWidget* parent) : QWidget(parent) {
  HeadPortrait = new QLabel(this);
  HeadPortrait->setObjectName(QStringLiteral("HeadPortrait"));
  // A long name (an e-mail address) ends in "…" with the whole name as
  // its tool tip, rather than cut at the voice button.
  Name = new FitLabel(QString(), this);
  Name->setObjectName(QStringLiteral("Name"));
  voice = MakeButton(this, "voice");
  viewVideo = MakeButton(this, "viewVideo");
  castVideo = MakeButton(this, "castVideo");
  speaker = MakeButton(this, "speaker");
  connect(voice, &QToolButton::clicked, this, &ZVMeetingContactCellView::clickVoiceBtn);
  connect(viewVideo, &QToolButton::clicked, this, &ZVMeetingContactCellView::clickViewVideoBtn);
  connect(castVideo, &QToolButton::clicked, this, &ZVMeetingContactCellView::clickCastVideoBtn);
  connect(speaker, &QToolButton::clicked, this, &ZVMeetingContactCellView::clickSpeakerBtn);
  // The row takes its sizeHint size even when no layout sizes it.
  resize(kWidth, kHeight);
  resetLayout();
}

void ZVMeetingContactCellView::initWithVoice(bool voiceOn, bool castVideoOn, bool viewVideoOn, bool handUp,
                                             bool speakerOn) {
  // The hand-up test comes first, so a member whose hand is up and whose voice is on shows
  // "handup".
  SetMemberImage(voice, handUp    ? QStringLiteral("handup")
                        : voiceOn ? QStringLiteral("voiceOn")
                                  : QStringLiteral("voiceOff"));
  SetMemberImage(castVideo, castVideoOn ? QStringLiteral("videoOn") : QStringLiteral("videoOff"));
  SetMemberImage(viewVideo, viewVideoOn ? QStringLiteral("viewOn") : QStringLiteral("viewOff"));
  SetMemberImage(speaker, speakerOn ? QStringLiteral("speakerOn") : QStringLiteral("speakerOff"));
}

void ZVMeetingContactCellView::showVoiceHeld() { SetMemberImage(voice, QStringLiteral("voiceHeld")); }

void ZVMeetingContactCellView::setPortrait(const QString& imageName) { SetMemberImage(HeadPortrait, imageName); }

void ZVMeetingContactCellView::resetLayout() {
  HeadPortrait->setGeometry(kPortraitFrame);
  Name->setGeometry(kNameFrame);
  voice->setGeometry(kVoiceFrame);
  viewVideo->setGeometry(kViewVideoFrame);
  castVideo->setGeometry(kCastVideoFrame);
  speaker->setGeometry(kSpeakerFrame);
  // All four are enabled and shown again, undoing whatever the previous member's rules disabled or
  // hid.
  for (QToolButton* b : {voice, viewVideo, castVideo, speaker}) {
    b->setEnabled(true);
    b->setVisible(true);
  }
}

void ZVMeetingContactCellView::moveForCombinedStream() {
  // Only the voice button and the name change; the other three buttons keep their frames.
  voice->move(kCombinedVoiceOrigin);
  Name->resize(kCombinedNameSize);
}

QVariantMap ZVMeetingContactCellView::userInfo(QToolButton* button) const {
  // The value types match the Q_PROPERTY types (uint, int, qulonglong), so a receiver reads them
  // back as those types.
  return QVariantMap{{QStringLiteral("Button"), QVariant::fromValue<QObject*>(button)},
                     {QStringLiteral("dwID"), QVariant::fromValue<uint>(dwID_)},
                     {QStringLiteral("nMainVidCap"), QVariant::fromValue<int>(nMainVidCap_)},
                     {QStringLiteral("presence"), QVariant::fromValue<qulonglong>(presence_)}};
}

void ZVMeetingContactCellView::clickVoiceBtn() { emit AppContext::current().events->clickVoiceBtn(userInfo(voice)); }

void ZVMeetingContactCellView::clickViewVideoBtn() {
  emit AppContext::current().events->clickViewVideoBtn(userInfo(viewVideo));
}

void ZVMeetingContactCellView::clickCastVideoBtn() {
  emit AppContext::current().events->clickCastVideoBtn(userInfo(castVideo));
}

void ZVMeetingContactCellView::clickSpeakerBtn() {
  emit AppContext::current().events->clickSpeakerBtn(userInfo(speaker));
}
