// A line of name=value pairs, such as the login parameter string
// ("a=1&b=2") or a web API address list.
//
// Parsing: the text's first length characters are copied; while the copy is
// at least 4 characters long and begins and ends with the same quote
// character (" or '), both are dropped; trailing then leading separators are
// dropped.  Pairs are name=value separated by the separator; quotes (" or ')
// hide separators and '=' up to the matching quote; only the first '=' of a
// pair counts; a name without '=' is dropped; the text's last character
// never starts a pair or ends a name (so a final "name=" with an empty value
// is dropped); at most kZVParamListMaxPairs pairs are taken, the last one
// then keeping the rest of the text as its value.  A value of 4 or more
// characters that begins and ends with the same quote loses both.  Names and
// values keep their blanks.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kZVParamListMaxPairs = 100;

struct ZVParamList {
  char* text;     // the private copy the pointers below point into
  int32_t count;  // pairs found
  char** names;   // kZVParamListMaxPairs entries
  char** values;  // kZVParamListMaxPairs entries
};

// Parses the first length characters of text (fewer when it ends sooner).
// A null text gives an empty list; null only when memory runs out.
ZVParamList* ZVParamList_Create(const char* text, size_t length, char separator);

// Names are compared ignoring case; the first matching pair wins.  A null
// list or name counts as empty.
int ZVParamList_HasKey(const ZVParamList* list, const char* name);
const char* ZVParamList_GetString(const ZVParamList* list, const char* name);
// The value as a decimal integer (leading white space, optional sign, digits
// up to the first non-digit, clamped to the int range), 0 when absent.
int ZVParamList_GetInt(const ZVParamList* list, const char* name);

void ZVParamList_Destroy(ZVParamList* list);
