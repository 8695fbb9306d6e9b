// The tag removal received chat lines had before it became one pass: each
// tag found by the scan is removed from the whole copy at every occurrence,
// so a line of n characters with a tag every few characters costs about n
// squared.  Kept as the oracle that the one-pass removal must agree with on
// the markup clients send, and as the baseline of the receive benchmark.
#pragma once

#include <QString>

inline QString FlattenHTMLBaseline(const QString& html) {
  QString copy = html;
  qsizetype at = 0;
  while (at < html.size()) {
    const qsizetype open = html.indexOf(u'<', at);
    if (open < 0) break;
    const qsizetype close = html.indexOf(u'>', open);
    if (close < 0) break;
    copy.remove(html.mid(open, close - open) + u'>');
    at = close;
  }
  return copy;
}
