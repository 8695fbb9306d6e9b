// Reader and writer of the engine's settings files (aclient.dat, netcfg.dat,
// skin.dat, ZVSDKConfig.dat): sections of key=value lines.
//
// Rules, all exact: lines end with CR, LF or CR LF; a section header is a
// line beginning with '[' and its name runs to the first ']' on the line,
// compared with case and without trimming; a key line begins with the key
// itself directly followed by '=' (case counts, no blanks); lines beginning
// with ';' are comments; the value is the rest of the line, blanks included.
// A section name may occur more than once: its sections are searched in file
// order and the first matching key wins.
//
// Every call reads the whole file and, for a write, rewrites it whole; no
// lock, nothing cached: callers never write one file from two threads at
// once.  A rewrite goes to a temporary file in the same folder that is then
// renamed over the old one, so a failed write leaves the old file as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// A settings file must hold fewer bytes than this, before and after a write;
// a larger one is refused (read as missing, never rewritten).
inline constexpr size_t MAX_FILE_SIZE = 262144;

// 1 when the key was found: out receives the value, cut to out_size - 1
// bytes and terminated.  0 otherwise: out receives the default, also cut to
// out_size - 1 bytes and terminated, or is left untouched when the default
// is null.  Nothing is written when out is null or out_size is 0.  A file
// that cannot be read counts as a missing key.
int ZVGetPrivateProfileString_C(const char* section, const char* key, const char* default_value, char* out,
                                size_t out_size, const char* file);

// The value as a decimal integer (leading white space skipped, an optional
// sign, digits up to the first non-digit, clamped to the int range; an empty
// value gives 0) when the key exists, else the default.
int ZVGetPrivateProfileInt_C(const char* section, const char* key, int default_value, const char* file);

// 1 when the file was rewritten with the key set to value, else 0.  Refused
// (0, file untouched, one log line): a null or empty section or key, a null
// value, CR or LF in any of them, '=' in the key or a key beginning with '[',
// ';', a blank or a tab, ']' in the section, a file that cannot be read, one of
// MAX_FILE_SIZE bytes or more, or a new text that would reach that size.
// A new file is created 0600 (settings files may hold secrets); a rewritten
// one keeps its mode.
int ZVWritePrivateProfileString_C(const char* section, const char* key, const char* value, const char* file);

// Writes the value formatted with "%d".
int ZVWritePrivateProfileInt_C(const char* section, const char* key, int value, const char* file);

// The steps the functions above are made of, open for tests and fuzzing.
namespace inifile {

// Positions in the text of the first match; -1 each when not found.
struct ParsePositions {
  ptrdiff_t section_start = -1;  // first character of the section name
  ptrdiff_t body_start = -1;     // first character of the first matching section's body
  ptrdiff_t key_start = -1;
  ptrdiff_t key_end = -1;  // the '=' after the key
  ptrdiff_t value_start = -1;
  ptrdiff_t line_end = -1;  // the CR or LF ending the key line, or the end of the text
};

// Finds the key in the section; 1 when found.  The section's positions are
// set when only the section exists.  The text need not be terminated.
int parse_file(const char* section, const char* key, std::string_view text, ParsePositions* positions);

enum class LoadResult { kLoaded, kMissing, kUnreadable, kTooLarge };

// Reads the whole file; mode receives its mode bits when loaded (may be null).
LoadResult load_ini_file(const char* file, std::string* text, mode_t* mode);

// The text after setting key=value (see ZVWritePrivateProfileString_C for
// what is refused); 0 when refused or when the new text would not fit
// MAX_FILE_SIZE.  A found key gets its value replaced to the end of its
// line; a key missing from an existing section becomes the first line of
// that section's body ("key=value\n"); a missing section is appended as
// "\n[section]\nkey=value\n" ("[section]\nkey=value\n" to an empty text).
int compose_profile_text(const char* section, const char* key, const char* value, std::string_view old_text,
                         std::string* new_text);

int read_profile_string(const char* section, const char* key, const char* default_value, char* out, size_t out_size,
                        const char* file);
int write_profile_string(const char* section, const char* key, const char* value, const char* file);

}  // namespace inifile
