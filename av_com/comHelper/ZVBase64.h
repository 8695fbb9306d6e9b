// Base64 of RFC 4648 (standard alphabet, '=' padding, no line breaks) for
// values carried in text.
#pragma once

#include <cstddef>

// Writes 4 * ceil(length / 3) characters, no NUL, and returns that count
// (0 for empty input).  When out_size is smaller than that, nothing is
// written and 0 is returned: a cut Base64 text would decode to wrong bytes.
size_t ZVBase64_Encode(const void* data, size_t length, char* out, size_t out_size);

// Decodes whole groups of four characters; a trailing incomplete group is
// ignored.  '=' and any character outside the alphabet count as padding: a
// group gives three bytes, two when its fourth character is padding, one
// when its third is too (whatever the first two are).  Never writes more
// than out_size bytes: decoding stops at the first byte that would not fit.
// Returns the number of bytes written.
size_t ZVBase64_Decode(const char* text, size_t length, void* out, size_t out_size);

// Whether the text is Base64 exactly as ZVBase64_Encode writes it: whole
// groups of four alphabet characters, '=' only as one or two final padding
// characters.  Stored values are checked with it before they are decoded, so
// a damaged value is refused instead of decoding to other bytes.
bool ZVBase64_IsStrict(const char* text, size_t length);
