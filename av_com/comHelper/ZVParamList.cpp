/*
 * Splits a separator-joined name=value text into a ZVParamList. Create copies the text into a
 * zero-filled buffer the list owns. Parse then cuts that buffer in place by writing NULs, pointing
 * names and values into it. Lookups compare names ignoring case and take the first match. Every
 * returned pointer lives in that buffer until Destroy frees it.
 */
#include "av_com/comHelper/ZVParamList.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "av_com/comHelper/ZVText.h"

namespace {

bool IsQuote(char c) { return c == '"' || c == '\''; }

void Parse(ZVParamList* list, size_t n, char separator) {
  char* buf = list->text;
  size_t start = 0;
  size_t end = n;
  // Matching outer quotes are peeled as long as at least 4 characters remain; for example, "a=1"
  // in quotes becomes a=1.
  while (end - start >= 4 && IsQuote(buf[start]) && buf[end - 1] == buf[start]) {
    buf[--end] = '\0';
    ++start;
  }
  while (end > start && buf[end - 1] == separator) buf[--end] = '\0';
  while (start < end && buf[start] == separator) ++start;
  if (end - start < 2) return;

  int count = 0;
  bool expect_equals = true;
  list->names[0] = buf + start;
  for (size_t i = start; i + 1 < end; ++i) {
    const char c = buf[i];
    // A quoted span is skipped whole, so its '=' and separators split nothing. An unclosed quote
    // ends the parse.
    if (IsQuote(c)) {
      const void* close = memchr(buf + i + 1, c, end - (i + 1));
      if (close == nullptr) break;
      i = static_cast<size_t>(static_cast<const char*>(close) - buf);
    } else if (expect_equals && c == '=') {
      buf[i] = '\0';
      list->values[count++] = buf + i + 1;
      expect_equals = false;
      // Pairs past the maximum are ignored.
      if (count == kZVParamListMaxPairs) break;
    } else if (c == separator) {
      buf[i] = '\0';
      list->names[count] = buf + i + 1;
      expect_equals = true;
    }
  }
  list->count = count;

  for (int k = 0; k < count; ++k) {
    char* v = list->values[k];
    const size_t len = strlen(v);
    // One matching quote pair is removed from a value of at least 4 characters; a 3-character
    // value such as 'a' keeps its quotes.
    if (len >= 4 && IsQuote(v[0]) && v[len - 1] == v[0]) {
      v[len - 1] = '\0';
      list->values[k] = v + 1;
    }
  }
}

int Find(const ZVParamList* list, const char* name) {
  if (list == nullptr || name == nullptr) return -1;
  for (int k = 0; k < list->count; ++k) {
    if (strcasecmp(list->names[k], name) == 0) return k;
  }
  return -1;
}

}  // namespace

ZVParamList* ZVParamList_Create(const char* text, size_t length, char separator) {
  // A text shorter than length ends at its NUL; nothing past it is read.
  const size_t n = text == nullptr ? 0 : strnlen(text, length);
  auto* list = new (std::nothrow) ZVParamList{nullptr, 0, nullptr, nullptr};
  if (list == nullptr) return nullptr;
  // One extra zeroed byte keeps the copy NUL-terminated.
  list->text = new (std::nothrow) char[n + 1]();
  list->names = new (std::nothrow) char*[kZVParamListMaxPairs]();
  list->values = new (std::nothrow) char*[kZVParamListMaxPairs]();
  if (list->text == nullptr || list->names == nullptr || list->values == nullptr) {
    // The arrays start null, so Destroy can free a list that was only partly built.
    ZVParamList_Destroy(list);
    return nullptr;
  }
  if (n > 0) memcpy(list->text, text, n);
  Parse(list, n, separator);
  return list;
}

int ZVParamList_HasKey(const ZVParamList* list, const char* name) { return Find(list, name) >= 0 ? 1 : 0; }

const char* ZVParamList_GetString(const ZVParamList* list, const char* name) {
  const int k = Find(list, name);
  return k >= 0 ? list->values[k] : nullptr;
}

int ZVParamList_GetInt(const ZVParamList* list, const char* name) {
  const char* v = ZVParamList_GetString(list, name);
  return v != nullptr ? ZVParseDecimal(v) : 0;
}

void ZVParamList_Destroy(ZVParamList* list) {
  if (list == nullptr) return;
  delete[] list->text;
  delete[] list->names;
  delete[] list->values;
  delete list;
}
