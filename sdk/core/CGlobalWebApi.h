// The web API client's side in the SDK core: the dispatch of a request
// text, the one signed builder that every command's row drives, the raw
// signed request (65533), the plain URL request (65534), the address table
// and the signing of form bodies.
//
// Signing: the prefix and key are ZVSDKConfig.dat [Keys] WebSignPrefix and
// WebSignKey (11 and 20 printable characters), read by CGlobal_Create and
// never logged.  Without usable keys a request fails through the poll.
//
// Threads: every function here runs on the caller's thread (the main
// thread, or the session timer thread when a web API callback starts a
// follow-up request).  The address table is guarded by the record's
// web_api_lock; a builder copies the current address under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sdk/core/CGlobalHttp.h"

struct CGlobal;

inline constexpr uint32_t kCGlobalUMXSignedRequest = 65533;
inline constexpr uint32_t kCGlobalUMXUrlRequest = 65534;
// The number a raw signed request is answered with: 0xFFFD over 65533.
inline constexpr uint32_t kCGlobalUMXSignedNumber = 0xFFFDFFFDu;
// The builders' buffers: signing text and body, terminator included.
inline constexpr size_t kCGlobalUMXBufferSize = size_t{1} << 20;
inline constexpr size_t kCGlobalUMXPrefixLength = 11;
inline constexpr size_t kCGlobalUMXKeyLength = 20;

enum class CGlobalUMXKind : uint8_t {
  kMethod,  // "method": the row's method name
  kStamp,   // "timestamp"
  kText,    // sent when the request text has the key
  kNumber,  // sent always, unsigned decimal, 0 when absent
};
enum class CGlobalUMXCond : uint8_t {
  kAlways,
  kNotZero,        // a number sent only when not 0
  kNotZeroNorAll,  // a number sent only when neither 0 nor 4294967295
};
struct CGlobalUMXParam {
  const char* name;
  CGlobalUMXKind kind;
  CGlobalUMXCond cond = CGlobalUMXCond::kAlways;
};
enum class CGlobalUMXCheck : uint8_t {
  kNone,
  kEmailOrMobile,  // refused without "email" and "mphone"
  kNeverSent,      // composed, never signed, sent or logged
};
// One command: its parameters in ascending byte order of their names,
// "method" and "timestamp" among them.
struct CGlobalUMXRow {
  uint32_t number;
  const char* method;
  const char* builder;  // the name log lines give the command
  CGlobalUMXCheck check;
  std::span<const CGlobalUMXParam> params;
};

// The command rows; null for a number without one.
const CGlobalUMXRow* CGlobal_UMXFindRow(uint32_t number);
std::span<const CGlobalUMXRow> CGlobal_UMXRows();

// One argument of a row's parameter (by index): a text or null for absent,
// a number.  Entries of "method" and "timestamp" are not read.
struct CGlobalUMXArg {
  const char* text = nullptr;
  uint32_t number = 0;
};

// Parses the request text ("cmd=N&name=value..."; names in any case) and
// runs command N's builder, 65533 or 65534.  An unknown number sends
// nothing and never calls back.  The callback and user go to the request.
void CGlobal_UMXWebServicesAPI(CGlobal* global, const char* text, CGlobalHttpCallback callback, void* user);
// The one signed builder: composes, logs ("UMX_API: %s", secrets masked),
// signs and starts the row's request at the current address.  args has one
// entry per row parameter.
void CGlobal_UMXBuild(CGlobal* global, const CGlobalUMXRow& row, std::span<const CGlobalUMXArg> args,
                      CGlobalHttpCallback callback, void* user);
// Command 0 for the session's own user id and current room id.
void CGlobal_UMXRoomInviteCurrent(CGlobal* global, const char* attendees, CGlobalHttpCallback callback, void* user);
// The raw signed request: param is the caller's body without signature
// (pairs each followed by "&", "timestamp" among them), sign the caller's
// signing text without prefix and key.  Answered with the number 0xFFFD
// over the low 16 bits of number.
void CGlobal_UMXSignedRequest(CGlobal* global, const char* param, const char* sign, uint32_t number,
                              CGlobalHttpCallback callback, void* user);
// Replaces the address table from "api0=...&api1=..." (names in any case):
// nothing without api0; then api1..api3 while present, each at most 1023
// characters.  A list shorter than the current position makes slot 0
// current.
void SetUMXAPI(CGlobal* global, const char* list);

// ---- Pieces of the signing (pure) ----

// "YYYYMMDDhhmmss" of a packed local time (year without padding).
std::string CGlobal_UMXTimeStamp(uint64_t packed);
// 32 upper-case hexadecimal digits of the MD5 of text.
std::string CGlobal_UMXSign(std::string_view text);
// Whether a prefix and key can sign: 11 and 20 printable characters.
bool CGlobal_UMXKeysUsable(std::string_view prefix, std::string_view key);
// The signed body of pairs: "name=value&" each, then "sign=", the signature
// over prefix, every name and value run together, and key, and "&".  False
// when the signing text or the body would not fit kCGlobalUMXBufferSize.
bool CGlobal_UMXSignPairs(const CGlobalUMXPairs& pairs, std::string_view prefix, std::string_view key,
                          std::string* body);
// The raw form's body: param, "sign=", the signature over prefix, sign and
// key, "&".  False over the size limit.
bool CGlobal_UMXSignRaw(std::string_view param, std::string_view sign, std::string_view prefix, std::string_view key,
                        std::string* body);
// The raw form with a new stamp: the value of "timestamp" in param and the
// text "timestamp" + old value in sign both take stamp.  False when either
// does not hold it.
bool CGlobal_UMXRestamp(std::string* param, std::string* sign, std::string_view stamp);
// A request-text number: decimal with sign, the low 32 bits of its 64-bit
// value ("-1" and "4294967295" both give 4294967295); 0 when absent.
uint32_t CGlobal_UMXNumber(const char* text);
