// The login parameter string: "key=value" pairs joined by a separator
// ("&" from the facade), written by ZVLoginString, read here into the
// session's parameter block, the own user record and the record.
//
// The string is split first and each name and value is then percent-decoded
// once, so an encoded "&" or "=" in a value stays inside that value and can
// neither add a key nor change another one.  The text is logged with every
// secret masked.
//
// Threads: the facade's login call (the main thread).  Writes happen under
// the session lock; the string is refused while a master login, room login
// or reconnection reads the blocks.
#pragma once

#include <cstddef>
#include <cstdint>

struct CGlobal;
struct ZV_USERINFO;

// 1 when the string was taken; 0, with nothing stored, when SrvIP or
// UserName is missing, a login is under way, or EncodeUserPwd 3 comes with
// a Password that is not strict Base64 (one log line).  by_name: RoomName
// is read and a RoomID of 0 or less asks for the room by name.
int CGlobal_AnalyseParam(CGlobal* global, const char* text, char separator, uint8_t by_name);

// Converts a name field in place by the name encoding (bit 1: names are
// UTF-8) and the server's ServerUTF8; the conversions themselves are the
// platform's no-ops.  Bit 0 (percent-encoded names) needs nothing more:
// every value was decoded once when the string was split.
void CGlobal_ConvertParamText(char* field, size_t size, int32_t name_encoding, uint8_t server_utf8);

// The own user record's password text (the first reserved text of the
// record, which the session never sends as it stands).
char* CGlobal_OwnPasswordText(ZV_USERINFO& own);
inline constexpr size_t kCGlobalOwnPasswordTextSize = 128;  // the reserved text's size
