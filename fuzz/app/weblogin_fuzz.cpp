// The web login's reading of an answer on arbitrary text: the first byte
// picks the command (login, contacts, rooms to join, hosted rooms,
// departments), the rest is the answer.  Whatever it reads must stay
// within the bounds: no list past kWebListMaxEntries, no text past
// kWebTextMaxChars, no control character in a text.
#include <QVariantList>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/model/WebLoginFlow.h"

namespace {

constexpr int kCommands[] = {5, 20, 23, 24, 40};

void CheckTexts(const QVariant& value, int depth) {
  if (depth > 1100) std::abort();
  if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString();
    if (text.size() > kWebTextMaxChars) std::abort();
    for (const QChar c : text) {
      if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0)) std::abort();
    }
  } else if (value.typeId() == QMetaType::QVariantMap) {
    for (const QVariant& member : value.toMap()) CheckTexts(member, depth + 1);
  } else if (value.typeId() == QMetaType::QVariantList) {
    for (const QVariant& item : value.toList()) CheckTexts(item, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int cmd = kCommands[data[0] % std::size(kCommands)];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const WebLoginAnswer answer = WebLoginFlow::readAnswer(0, cmd, text.c_str());
  if (answer.refusal != nullptr && !answer.list.isEmpty()) std::abort();
  if (cmd != 40 && answer.list.size() > kWebListMaxEntries) std::abort();
  CheckTexts(answer.list, 0);
  CheckTexts(answer.loginInfo, 0);
  return 0;
}
