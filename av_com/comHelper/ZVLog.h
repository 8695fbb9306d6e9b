// The engine's one logging function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// printf-style; the first argument is not used.  Each line of the formatted
// text is written as "ZVLog:[YYYY/MM/DD hh:mm:ss] " + line + CR LF.  Returns 0.
int ZVLog_Printf(int unused, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Splits text into output lines (see ZVLog_Printf).  A text longer than 4096
// characters is not written; an empty text writes nothing.
void ZVLog_OutputLine(int level, const char* text);

// Receives each finished line (CR LF included) instead of standard output.
// Tests install one to read what was logged; null restores standard output.
using ZVLogConsoleHook = void (*)(const char* line, size_t length);
void ZVLog_SetConsoleHook(ZVLogConsoleHook hook);

// Whether the user asked for a verbose log (the desktop client's
// "--verbose").  What people say to each other (chat words) is logged only
// then; by default a line says that something came, from whom and how
// long.  Off until a program sets it; any thread.
void ZVLog_SetVerbose(bool verbose);
bool ZVLog_IsVerbose();

// Whether a key names a secret: Password, Classpwd, VPNPassword, any key
// ending in "pwd", "pass" or "passwd", compared ignoring case.
bool ZVLog_IsSecretKey(std::string_view key);

// A rule of which keys name secrets (ZVLog_IsSecretKey, or a caller's that
// adds its own keys).
using ZVLogSecretKey = bool (*)(std::string_view key);

// A login parameter string ("key=value&key=value") safe to log: the value of
// every secret key becomes "[set]" or "[empty]"; it runs to the next
// separator or the text's end.
std::string ZVLog_MaskLoginString(std::string_view text, char separator = '&');
// The same under a caller's rule.
std::string ZVLog_MaskPairs(std::string_view text, char separator, ZVLogSecretKey is_secret);

// Text from the network or a file (names, nicknames, paths) made safe to put
// in a log line: control characters (CR, LF, tab, ESC, DEL ...) and the
// backslash become C-style escapes ("\r", "\n", "\x1B", "\\"), so such a
// text can neither end a line nor start a forged one.  Other bytes, UTF-8
// included, stay as they are.
std::string ZVLog_Escape(std::string_view text);

// Text that holds JSON-looking members but need not parse (a cut or broken
// answer): the value of every member "key": value whose key is a secret
// under is_secret (its JSON escapes decoded first) becomes "[set]" or
// "[empty]", whether the value is a string, a number, a bare word or a
// whole object or array.  A value cut short by the text's end is masked
// too.  Linear, without recursion, whatever the nesting.
std::string ZVLog_MaskJsonPairs(std::string_view text, ZVLogSecretKey is_secret = &ZVLog_IsSecretKey);

// Whether the whole text is one JSON value (RFC 8259, blanks around it
// allowed).  Linear, without recursion, whatever the nesting.
bool ZVLog_IsJson(std::string_view text);

// A text that may or may not be JSON, a login string or neither (a web
// answer, a request body, a page), with every secret value masked, not yet
// escaped.  A JSON text has its members masked (ZVLog_MaskJsonPairs), and
// the key=value rule applies only inside each string value on its own (one
// that carries a login string or an address), never across strings.  Any
// other text has its JSON-looking members masked first, then the key=value
// rule applied to it.  Mask a whole text, never pieces of it: a piece that
// starts inside a string reads its quotes the wrong way round.
std::string ZVLog_MaskSecrets(std::string_view text, ZVLogSecretKey is_secret = &ZVLog_IsSecretKey);

// ZVLog_Escape(ZVLog_MaskSecrets(text)).
std::string ZVLog_MaskedText(std::string_view text);

// An already masked and escaped text cut to what one log line carries:
// longer than max_chars, it becomes "(N bytes, not logged whole) " and its
// first max_chars characters, never ending inside an escape sequence.
// Masking comes first: a cut text may no longer be read as a whole.
std::string ZVLog_CutForLog(std::string masked, size_t max_chars);

// The most of an outside text (web answer, request body) one line carries.
inline constexpr size_t kZVLogTextChars = 2000;

// ZVLog_CutForLog(ZVLog_MaskedText(text), kZVLogTextChars).
std::string ZVLog_LoggedText(std::string_view text);
