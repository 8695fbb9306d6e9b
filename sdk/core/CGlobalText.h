// Two text operations of the SDK core: placing a server's dotted address in
// place of "CONST_SERVER" in update texts and DB-call addresses, and
// upper-casing the hex digest of a signature.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Replaces every occurrence of pattern in text by replacement, searching on
// after each inserted replacement.  The grown text is returned only when it
// holds at most limit characters (the room the caller has for it, its
// terminating NUL not counted); a longer result, or an empty pattern, gives
// nullopt and the caller keeps its text unchanged.
[[nodiscard]] std::optional<std::string> CGlobal_ReplaceString(std::string_view text, std::string_view pattern,
                                                               std::string_view replacement, size_t limit);

// Turns the letters "a" to "z" among the first length bytes of text into
// upper case; a length of 0 or less does nothing.
void CGlobal_StrUpper(char* text, int length);
