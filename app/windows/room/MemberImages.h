// The pictures of the member list: the portraits ("user_t", "user_a",
// "user_speaker", "user_iphone", "user_ipad", "user_android", "user_mac",
// "user_s") and the row buttons' states ("handup", "voiceOn", "voiceOff",
// "voiceHeld", "viewOn", "viewOff", "videoOn", "videoOff", "speakerOn",
// "speakerOff").
// The application ships no bitmaps for them: each name is drawn as a small
// coloured badge, so every state is told apart on screen, on a button that
// cannot be clicked too (its badge is faded, not turned grey).  The widget that
// shows one carries the name in its property "imageName", which is what
// tests read.
//
// GUI thread only (pixmaps).
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

class QAbstractButton;
class QLabel;

// The "lib" key of the tip of "voiceHeld" (my cast voice waits for the
// floor), which the own voice button shows too meanwhile.
inline constexpr const char* kVoiceHeldTip =
    "Waiting for the floor: you are heard once the other talker pauses or his turn is over. Click to stop your voice.";

// An unknown name draws a grey badge; the empty name draws nothing.
QPixmap MemberImage(const QString& name, QSize size);
// The image on a label or a button, and its "imageName"; the empty name
// clears both.
void SetMemberImage(QLabel* label, const QString& name);
// A button also gets the state's tool tip (what the state is and what a
// click does).
void SetMemberImage(QAbstractButton* button, const QString& name);
// The tool tip of a row button's state, translated; empty for a portrait
// or an unknown name.
QString MemberImageTip(const QString& name);
