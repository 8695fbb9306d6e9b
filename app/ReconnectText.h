// The words a window shows while the SDK brings a lost session back:
// "Connection lost — reconnecting…", followed by the clock time of the next
// attempt when the SDK says how far off it is; and when it gave up, the
// reason, after "Left the meeting: " where the room went with it.  The room window looks the
// texts up in its table ("lib"), the main window in its own
// ("codeLocalizedString"); both tables carry both keys.
//
// GUI thread (the translators are installed there).
#pragma once

#include <QString>
#include <QTime>

#include <cstdint>

// Which of the two string tables the texts come from.
enum class TextTable { kCode, kLib };

// next_try_ms: until the next attempt; 0 (under way now) shows no time.
// now: the clock time the delay counts from.
QString ReconnectingText(TextTable table, uint32_t next_try_ms, const QTime& now);

// The reason a lost session ended: the text of its refusal code, never
// empty (the table's empty text of 255 reads as the server not reached).
QString ReconnectEndReason(int32_t code);
// "Left the meeting: " and that reason.
QString ReconnectEndedText(TextTable table, int32_t code);
