// The one redaction of texts that the application writes to the log: web
// API answers (JSON) and login parameter strings.  Every value whose key is
// a secret under ZVLog_IsSecretKey, or is "verifycode", becomes "[set]" or
// "[empty]"; control characters are escaped (ZVLog_Escape).
//
// Any thread; pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A JSON text is masked member by member, at any depth, and a string value
// holding key=value pairs has them masked within it; any other text (a
// login string "key=value&...", a cut answer) has its JSON-looking members
// ("roomPass":"value") masked first, then the key=value rule
// (ZVLog_MaskSecrets).
std::string ZVApp_LoggableText(std::string_view text);

// What a log line shows of an answer or request: the whole text masked as
// above (past 64 KiB by the text masker alone, ZVLog_MaskSecrets, which
// needs no document), then cut to max_chars (ZVLog_CutForLog).  A secret
// anywhere in a long text stays masked, since nothing is cut before the
// masking.
std::string ZVApp_LoggedAnswer(std::string_view text, size_t max_chars);

// Whether a key's value must never be logged.
bool ZVApp_IsSecretKey(std::string_view key);
