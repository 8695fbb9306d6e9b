// Text and address helpers.
#pragma once

#include <cstddef>
#include <cstdint>

// Splits text in place at every separator not preceded by a backslash (the
// backslash stays).  offsets[0] = 0, each further part starts after its
// separator; at most count parts, the remaining offsets point at the end of
// the text.  Returns the number of parts.
int ZVSplitString_C(char* text, int* offsets, int count, char separator);

// The decimal number text starts with, as atoi reads it (leading white
// space, a sign, digits up to the first other character; 0 without digits),
// but saturated to the int range instead of overflowing.
int ZVParseDecimal(const char* text);

// The longest start of text[0, length) that is at most max_bytes long and
// does not end inside a UTF-8 character: where the cut would fall on a
// continuation byte it moves back to that character's first byte.  Names
// travel as UTF-8, and a receiver that meets a broken last character takes
// the whole name for another encoding.  The cut moves back at most three
// bytes (a UTF-8 character has at most four), so text in another encoding
// loses no more than that.
size_t ZVText_Utf8Fit(const char* text, size_t length, size_t max_bytes);

// Copies text (up to its NUL) into a fixed field of field_size bytes: at
// most field_size - 1 bytes, cut by ZVText_Utf8Fit, zeros to the end, so
// the field is always terminated.  Returns the bytes of text copied; a
// field_size of 0 writes nothing.
size_t ZVText_CopyField(char* field, size_t field_size, const char* text);

// Lower-cases in place and returns text.
char* ZVStrLower_C(char* text);

// The last occurrence of pattern in text, or null (also when either is null).
const char* ZVStrRStr_C(const char* text, const char* pattern);

// Compares at most n characters ignoring case, stopping at the first NUL of
// either; the difference of the first unequal pair (lower-cased, unsigned).
int ZVStrNICmp_C(const char* a, const char* b, size_t n);

// Percent-decodes text into out; '+' stays '+'.  A '%' with fewer than two
// characters after it is copied as it is; one followed by two characters that
// are not both hexadecimal gives '?'.  Writes at most out_size - 1 bytes and
// always terminates; returns the count written.
int ZVURLDecode_C(const char* text, char* out, int out_size);

// Text conversions: on this platform they write nothing and return 0, and
// their callers then keep the text as it is.
int ZVUTF8ToUnicode_C(const char* source, char16_t* destination, int size);
int ZVUTF8ToAnsi_C(const char* source, char* destination, int size);
int ZVAnsiToUTF8_C(const char* source, char* destination, int size, int flag);
int ZVUnicodeToUTF8_C(const char16_t* source, char* destination, int size);
int ZVAnsiToUnicode_C(const char* source, char16_t* destination, int size, int flag);

// IPv4 address of dotted text in network order; 0 for an empty or bad text.
uint32_t ZVInetAddr_C(const char* dotted);

// Dotted text of an address in network order.  The buffer belongs to the
// calling thread and is overwritten by its next call.
const char* ZVInetNtoa_C(uint32_t address);
