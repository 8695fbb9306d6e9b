// How long a login name may be: the master login carries it in a fixed
// field of the session's name width (128 bytes for servers that use UTF-8,
// 32 for the others, the last byte its terminator).  A name of an account
// that does not fit is refused before anything is sent, never cut: the cut
// name is another account, and the server would say the password is wrong.
// A guest's name is no account: it is cut at a character boundary instead.
//
// The application asks here before it signs up a name; the SDK core checks
// each login against it (CGlobal_CheckLoginName).  Any thread: constants
// and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Bytes a login name may have: 127 with ServerUTF8, 31 without.
inline constexpr size_t kCGlobalLoginNameMaxUTF8 = 127;
inline constexpr size_t kCGlobalLoginNameMaxLocal = 31;
// A login the core refused because its name does not fit the server's name
// field: reported to the delegate as a login error with this code.
inline constexpr int32_t kCGlobalLoginNameTooLong = 1100;

size_t CGlobal_LoginNameMaxBytes(bool server_utf8);

// The name a login with this company (empty: none) and user name carries:
// company "|" user, or the user name alone when it already begins with
// that company and "|" (compared without regard to case).
std::string CGlobal_LoginName(std::string_view company, std::string_view user);

// Whether an account of the company and user name (UTF-8 bytes) can log
// in to a server of that kind.
bool CGlobal_LoginNameFits(std::string_view company, std::string_view user, bool server_utf8);
