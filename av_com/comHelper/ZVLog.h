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

// A login parameter string ("key=value&key=value") safe to log: the value of
// every secret key (Password, Classpwd, VPNPassword, any key ending in "pwd",
// "pass" or "passwd", compared ignoring case) becomes "[set]" or "[empty]".
std::string ZVLog_MaskLoginString(std::string_view text, char separator = '&');

// Text from the network or a file (names, nicknames, paths) made safe to put
// in a log line: control characters (CR, LF, tab, ESC, DEL ...) and the
// backslash become C-style escapes ("\r", "\n", "\x1B", "\\"), so such a
// text can neither end a line nor start a forged one.  Other bytes, UTF-8
// included, stay as they are.
std::string ZVLog_Escape(std::string_view text);

// Whether a key names a secret under the rule above.
bool ZVLog_IsSecretKey(std::string_view key);
