#include "app/AppLog.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "av_com/comHelper/ZVLog.h"

namespace {

// The longest answer masked through a parsed document.
constexpr size_t kLoggedAnswerParsedMax = 65536;

QJsonValue Masked(const QJsonValue& value);

QJsonObject MaskedObject(const QJsonObject& object) {
  QJsonObject out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QByteArray key = it.key().toUtf8();
    if (ZVApp_IsSecretKey(std::string_view(key.constData(), static_cast<size_t>(key.size())))) {
      const bool empty = it.value().isNull() || (it.value().isString() && it.value().toString().isEmpty());
      out.insert(it.key(), empty ? QStringLiteral("[empty]") : QStringLiteral("[set]"));
    } else {
      out.insert(it.key(), Masked(it.value()));
    }
  }
  return out;
}

QJsonValue Masked(const QJsonValue& value) {
  if (value.isObject()) return MaskedObject(value.toObject());
  if (value.isString()) {
    // A login string or an address carried as a value: its pairs, within
    // this string alone.
    const QByteArray text = value.toString().toUtf8();
    const std::string_view view(text.constData(), static_cast<size_t>(text.size()));
    if (view.find('=') == std::string_view::npos) return value;
    return QString::fromStdString(ZVLog_MaskPairs(view, '&', &ZVApp_IsSecretKey));
  }
  if (value.isArray()) {
    QJsonArray out;
    for (const QJsonValue& item : value.toArray()) out.append(Masked(item));
    return out;
  }
  return value;
}

}  // namespace

bool ZVApp_IsSecretKey(std::string_view key) {
  if (ZVLog_IsSecretKey(key)) return true;
  constexpr std::string_view kVerifyCode = "verifycode";
  if (key.size() != kVerifyCode.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kVerifyCode[i]) return false;
  }
  return true;
}

std::string ZVApp_LoggableText(std::string_view text) {
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
  if (error.error == QJsonParseError::NoError && (document.isObject() || document.isArray())) {
    const QJsonDocument masked = document.isObject() ? QJsonDocument(MaskedObject(document.object()))
                                                     : QJsonDocument(Masked(document.array()).toArray());
    return ZVLog_Escape(masked.toJson(QJsonDocument::Compact).toStdString());
  }
  // Not JSON as a whole (cut, broken, or a login string): members that
  // look like JSON are masked first, then the key=value rule applies.
  return ZVLog_Escape(ZVLog_MaskSecrets(text, &ZVApp_IsSecretKey));
}

std::string ZVApp_LoggedAnswer(std::string_view text, size_t max_chars) {
  // A long answer is masked by the linear text masker: parsing and writing
  // a document of megabytes again only to log its first lines costs more
  // than reading it for the window does.
  if (text.size() > kLoggedAnswerParsedMax) {
    return ZVLog_CutForLog(ZVLog_Escape(ZVLog_MaskSecrets(text, &ZVApp_IsSecretKey)), max_chars);
  }
  return ZVLog_CutForLog(ZVApp_LoggableText(text), max_chars);
}
