// The one redaction of texts that the application writes to the log: web
// API answers (JSON) and login parameter strings.  Every value whose key is
// a secret under ZVLog_IsSecretKey, or is "verifycode", becomes "[set]" or
// "[empty]"; control characters are escaped (ZVLog_Escape).
//
// Any thread; pure.
#pragma once

#include <string>
#include <string_view>

// A JSON text is masked member by member, at any depth; any other text is
// read as a login string ("key=value&...").
std::string ZVApp_LoggableText(std::string_view text);

// Whether a key's value must never be logged.
bool ZVApp_IsSecretKey(std::string_view key);
