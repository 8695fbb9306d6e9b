/*
 * Builds the reconnecting status line and the session-ended line, looking each key up in the table
 * the caller names.
 */
#include "app/ReconnectText.h"

#include "app/AppText.h"
#include "app/JoinService.h"

namespace {

QString Lookup(TextTable table, const char* key) { return table == TextTable::kLib ? LibText(key) : CodeText(key); }

}  // namespace

QString ReconnectingText(TextTable table, uint32_t next_try_ms, const QTime& now) {
  QString text = Lookup(table, "Connection lost — reconnecting…");
  // An attempt under way has no time to wait for.
  if (next_try_ms > 0) {
    // QTime wraps past midnight: at 23:59:50 with 15000 ms the text reads "00:00:05".
    const QString at = now.addMSecs(static_cast<int>(next_try_ms)).toString(QStringLiteral("HH:mm:ss"));
    text += QLatin1Char(' ') + Lookup(table, "Next try at %1").arg(at);
  }
  return text;
}

QString ReconnectEndReason(int32_t code) {
  // refusalText gives empty for code 255, which here falls back to the link failure text.
  const QString text = JoinService::refusalText(code);
  return text.isEmpty() ? LibText("Can not link server") : text;
}

QString ReconnectEndedText(TextTable table, int32_t code) {
  return Lookup(table, "Left the meeting: %1").arg(ReconnectEndReason(code));
}
