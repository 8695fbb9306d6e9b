// The texts of the codes a refused login or join reports (OnLoginError):
// the session's result codes 1 to 25, 1000 for a server not reached and the
// SDK core's own refusal of a name the server cannot carry.  One table for
// the room-join controller and the login window, which look the key up in
// their own string tables ("lib" and "codeLocalizedString") and treat 0 and
// 255 each in its own way.
//
// Any thread: constant data.
#pragma once

#include <cstdint>

// The refusal code of a login or join that could not even be sent: the
// server was not reached.
inline constexpr int32_t kZVAppCannotLink = 1000;

// The English key of a refusal code, or null when the table has none (the
// caller shows "Unknow Error"; 0 and 255 are the caller's too).
const char* ZVApp_RefusalKey(int32_t code);
