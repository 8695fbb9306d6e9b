#include "app/TextCodec.h"

#include <iconv.h>

#include <cerrno>
#include <string>

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextBoundaryFinder>

namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

}  // namespace

QString ZVApp_FromGB18030(QByteArrayView bytes) {
  if (bytes.isEmpty()) return {};
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return QString::fromLatin1(bytes.data(), bytes.size());
  std::string in(bytes.data(), static_cast<size_t>(bytes.size()));
  std::string out;
  char* in_ptr = in.data();
  size_t in_left = in.size();
  // A GB 18030 character is 1, 2 or 4 bytes and at most 4 in UTF-8: each
  // round has room for all that is left.
  std::string chunk(in_left * 4 + 4, '\0');
  while (in_left > 0) {
    char* out_ptr = chunk.data();
    size_t out_left = chunk.size();
    const size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    out.append(chunk.data(), chunk.size() - out_left);
    if (r != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    // Skip the byte that starts no character and go on after it.
    out.append(kReplacementUtf8);
    ++in_ptr;
    --in_left;
  }
  iconv_close(cd);
  return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

QString ZVApp_EngineText(QByteArrayView bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return ZVApp_FromGB18030(bytes);
}

QString ZVApp_FitName(const QString& name, qsizetype max_bytes) {
  QStringEncoder utf8(QStringEncoder::Utf8);
  if (QByteArray(utf8.encode(name)).size() <= max_bytes) return name;
  QTextBoundaryFinder symbols(QTextBoundaryFinder::Grapheme, name);
  qsizetype fits = 0;  // characters of the whole symbols that fit so far
  qsizetype bytes = 0;
  for (qsizetype end = symbols.toNextBoundary(); end > 0; end = symbols.toNextBoundary()) {
    bytes += QByteArray(utf8.encode(QStringView(name).sliced(fits, end - fits))).size();
    if (bytes > max_bytes) break;
    fits = end;
  }
  return name.left(fits);
}
