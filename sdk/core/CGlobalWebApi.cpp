/*
 * Turns a request text "cmd=N&name=value&..." into a signed web API request. The command number
 * picks a row from a constant table, and that row's parameter list drives one generic builder. The
 * builder turns the arguments into name/value pairs, signs them with an upper-case MD5 over
 * prefix, pairs and key, and passes the body to the HTTP layer at the current address. Two numbers
 * skip the table: a raw signed request, whose body and signing text come from the caller, and a
 * plain URL request. SetUMXAPI writes the address table and builders copy from it, both under the
 * record's web_api_lock; signing keys are read from the record for each request and wiped from
 * local copies after use.
 */
#include "sdk/core/CGlobalWebApi.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMD5.h"
#include "av_com/comHelper/ZVParamList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVMStatus.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalText.h"

namespace {

using K = CGlobalUMXKind;
using C = CGlobalUMXCond;

// Shared entries: the builder fills "method" with the row's method name and "timestamp" with the
// one stamp it computes per request, so their argument slots are never read.
constexpr CGlobalUMXParam kMethod{"method", K::kMethod};
constexpr CGlobalUMXParam kStamp{"timestamp", K::kStamp};

// Each command's parameters in ascending byte order of their names.
constexpr CGlobalUMXParam kParams0[] = {
    {"attendees", K::kText}, kMethod, {"roomId", K::kNumber}, kStamp, {"userId", K::kNumber}};
// Used by row 1 together with the kEmailOrMobile check, which refuses the request when both
// "email" and "mphone" are absent.
constexpr CGlobalUMXParam kParams1[] = {
    {"email", K::kText}, kMethod, {"mphone", K::kText}, {"password", K::kText}, kStamp};
constexpr CGlobalUMXParam kParams2[] = {kMethod, {"mphone", K::kText}, kStamp};
constexpr CGlobalUMXParam kParams3[] = {kMethod, kStamp, {"username", K::kText}};
constexpr CGlobalUMXParam kParams4[] = {kMethod, {"mphone", K::kText}, {"password", K::kText}, kStamp};
constexpr CGlobalUMXParam kParams5[] = {kMethod, {"password", K::kText}, kStamp, {"username", K::kText}};
constexpr CGlobalUMXParam kParams6[] = {kMethod, {"password", K::kText}, kStamp, {"username", K::kText}};
constexpr CGlobalUMXParam kParams7[] = {kMethod, {"roomId", K::kNumber}, {"roompass", K::kText}, kStamp};
// "type" is left out of both body and signature when it is 0, and an absent key in the request
// text also gives 0.
constexpr CGlobalUMXParam kParams8[] = {kMethod, kStamp, {"type", K::kNumber, C::kNotZero}, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams9[] = {{"endTime", K::kText},     kMethod,
                                        {"roomInvites", K::kText}, {"roomName", K::kText},
                                        {"roomStd", K::kNumber},   {"roomSubject", K::kText},
                                        {"roomType", K::kNumber},  {"roomUCount", K::kNumber},
                                        {"startTime", K::kText},   kStamp,
                                        {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams10[] = {
    kMethod, {"roomStd", K::kNumber}, {"roomType", K::kNumber}, {"roomUCount", K::kNumber},
    kStamp,  {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams11[] = {{"courseId", K::kNumber},  {"endTime", K::kText},     kMethod,
                                         {"roomId", K::kNumber},    {"roomInvites", K::kText}, {"roomName", K::kText},
                                         {"roomSubject", K::kText}, {"startTime", K::kText},   kStamp,
                                         {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams12[] = {
    {"courseId", K::kNumber}, kMethod, {"removeReason", K::kText}, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams13[] = {{"email", K::kText},    kMethod, {"mphone", K::kText},  {"nickname", K::kText},
                                         {"password", K::kText}, kStamp,  {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams14[] = {
    {"defRoomName", K::kText}, {"message", K::kText}, kMethod, {"roompass", K::kText}, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams15[] = {kMethod, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams16[] = {kMethod, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams17[] = {kMethod, kStamp, {"username", K::kText}};
constexpr CGlobalUMXParam kParams18[] = {{"contacts", K::kText}, kMethod, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams19[] = {
    {"email", K::kText}, kMethod, {"mphone", K::kText}, kStamp, {"username", K::kText}};
constexpr CGlobalUMXParam kParams20[] = {kMethod, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams21[] = {kMethod, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams22[] = {kMethod, {"mphone", K::kText}, kStamp};
constexpr CGlobalUMXParam kParams23[] = {kMethod, {"mobiles", K::kText}, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams24[] = {kMethod, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams25[] = {kMethod, {"mphone", K::kText}, kStamp};
constexpr CGlobalUMXParam kParams26[] = {
    {"email", K::kText}, kMethod, {"mphone", K::kText}, {"password", K::kText}, kStamp};
constexpr CGlobalUMXParam kParams27[] = {{"groups", K::kText},  {"id", K::kNumber}, kMethod,
                                         {"mphone", K::kText},  {"name", K::kText}, kStamp,
                                         {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams28[] = {{"ids", K::kText}, kMethod, kStamp};
constexpr CGlobalUMXParam kParams29[] = {kMethod, {"roomKey", K::kText}, {"roompass", K::kText}, kStamp};
constexpr CGlobalUMXParam kParams30[] = {kMethod, kStamp, {"username", K::kText}};
constexpr CGlobalUMXParam kParams31[] = {kMethod, {"pass", K::kText}, kStamp, {"username", K::kText}};
constexpr CGlobalUMXParam kParams32[] = {
    kMethod, {"pass", K::kText}, {"sid", K::kText}, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams33[] = {
    {"endDate", K::kText}, kMethod, {"startDate", K::kText}, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams34[] = {kMethod, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams35[] = {
    {"gid", K::kNumber}, kMethod, {"name", K::kText}, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams36[] = {{"gid", K::kNumber}, {"isRemoveContact", K::kNumber}, kMethod, kStamp};
constexpr CGlobalUMXParam kParams37[] = {{"contactId", K::kNumber}, kMethod, kStamp};
constexpr CGlobalUMXParam kParams38[] = {kMethod, {"oemKey", K::kText}, kStamp};
constexpr CGlobalUMXParam kParams39[] = {kMethod, kStamp, {"userId", K::kNumber}};
constexpr CGlobalUMXParam kParams40[] = {kMethod, kStamp, {"userId", K::kNumber}};
// Both ids are left out when 0 or 0xFFFFFFFF; "-1" in the request text becomes 0xFFFFFFFF through
// CGlobal_UMXNumber, so it also drops the parameter.
constexpr CGlobalUMXParam kParams41[] = {
    {"deptId", K::kNumber, C::kNotZeroNorAll}, kMethod, {"orgId", K::kNumber, C::kNotZeroNorAll}, kStamp};
constexpr CGlobalUMXParam kParams42[] = {{"meetingHour", K::kNumber}, kMethod, kStamp, {"userId", K::kNumber}};

// Each row's number is the "cmd" value that selects it and the number the request is answered
// with; lookup is a linear search on number, not on position. The signing text joins pairs in each
// params list's order, so reordering a list changes every signature for that command.
constexpr CGlobalUMXRow kRows[] = {
    {0, "umx.room.invite", "CGlobal_UMXRoomInvite", CGlobalUMXCheck::kNone, kParams0},
    {1, "umx.user.register", "CGlobal_UMXUserRegister", CGlobalUMXCheck::kEmailOrMobile, kParams1},
    {2, "umx.user.fastregister", "CGlobal_UMXUserFastRegister", CGlobalUMXCheck::kNone, kParams2},
    {3, "umx.user.isReg", "CGlobal_UMXUserIsRegister", CGlobalUMXCheck::kNone, kParams3},
    {4, "umx.user.send.regpass", "CGlobal_UMXUserSendRegPass", CGlobalUMXCheck::kNone, kParams4},
    {5, "umx.user.login", "CGlobal_UMXUserLogin", CGlobalUMXCheck::kNone, kParams5},
    {6, "umx.user.regLogin", "CGlobal_UMXUserRegLogin", CGlobalUMXCheck::kNone, kParams6},
    {7, "umx.room.join.verify", "CGlobal_UMXRoomJoinVerify", CGlobalUMXCheck::kNone, kParams7},
    {8, "umx.room.get", "CGlobal_UMXRoomGet", CGlobalUMXCheck::kNone, kParams8},
    {9, "umx.room.create", "CGlobal_UMXRoomCreate", CGlobalUMXCheck::kNone, kParams9},
    {10, "umx.room.create.fee", "CGlobal_UMXRoomCreateFee", CGlobalUMXCheck::kNone, kParams10},
    {11, "umx.room.edit", "CGlobal_UMXRoomEdit", CGlobalUMXCheck::kNone, kParams11},
    {12, "umx.room.remove", "CGlobal_UMXRoomRemove", CGlobalUMXCheck::kNone, kParams12},
    {13, "umx.user.edit", "CGlobal_UMXUserEdit", CGlobalUMXCheck::kNone, kParams13},
    {14, "umx.room.edit.info", "CGlobal_UMXRoomEditInfo", CGlobalUMXCheck::kNone, kParams14},
    {15, "umx.room.exists.course", "CGlobal_UMXRoomExistsCourse", CGlobalUMXCheck::kNeverSent, kParams15},
    {16, "umx.user.account.balance", "CGlobal_UMXUserAccountBalance", CGlobalUMXCheck::kNone, kParams16},
    {17, "umx.room.invite.count", "CGlobal_UMXRoomInviteCount", CGlobalUMXCheck::kNone, kParams17},
    {18, "umx.contacts.sync", "CGlobal_UMXContactsSync", CGlobalUMXCheck::kNone, kParams18},
    {19, "umx.online.userinfo", "CGlobal_UMXOnlineUserInfo", CGlobalUMXCheck::kNone, kParams19},
    {20, "umx.contacts.get", "CGlobal_UMXContactsGet", CGlobalUMXCheck::kNone, kParams20},
    {21, "umx.user.get", "CGlobal_UMXUserGet", CGlobalUMXCheck::kNone, kParams21},
    {22, "umx.mphone.invited.room", "CGlobal_UMXMPhoneInvitedRoom", CGlobalUMXCheck::kNone, kParams22},
    {23, "umx.join.room.get", "CGlobal_UMXJoinRoomGet", CGlobalUMXCheck::kNone, kParams23},
    {24, "umx.host.room.get", "CGlobal_UMXHostRoomGet", CGlobalUMXCheck::kNone, kParams24},
    {25, "umx.user.verifycode.get", "CGlobal_UMXUserVerifyCodeGet", CGlobalUMXCheck::kNone, kParams25},
    {26, "umx.user.register.rt", "CGlobal_UMXUserRegisterRt", CGlobalUMXCheck::kNone, kParams26},
    {27, "umx.contacts.edit", "CGlobal_UMXContactsEdit", CGlobalUMXCheck::kNone, kParams27},
    {28, "umx.contacts.remove", "CGlobal_UMXContactsRemove", CGlobalUMXCheck::kNone, kParams28},
    {29, "umx.room.join.verify.rt", "CGlobal_UMXRoomJoinVerifyRt", CGlobalUMXCheck::kNone, kParams29},
    {30, "umx.user.send.dynamicpass", "CGlobal_UMXUserSendDynamicpass", CGlobalUMXCheck::kNone, kParams30},
    {31, "umx.user.edit.password", "CGlobal_UMXUserEditPassword", CGlobalUMXCheck::kNone, kParams31},
    {32, "umx.user.fee.recharge", "CGlobal_UMXUserFeeRecharge", CGlobalUMXCheck::kNone, kParams32},
    {33, "umx.user.fee.recharge.get", "CGlobal_UMXUserFeeRechargeGet", CGlobalUMXCheck::kNone, kParams33},
    {34, "umx.contacts.group.get", "CGlobal_UMXContactsGroupGet", CGlobalUMXCheck::kNone, kParams34},
    {35, "umx.contacts.group.edit", "CGlobal_UMXContactsGroupEdit", CGlobalUMXCheck::kNone, kParams35},
    {36, "umx.contacts.group.remove", "CGlobal_UMXContactsGroupRemove", CGlobalUMXCheck::kNone, kParams36},
    {37, "umx.contacts.groups", "CGlobal_UMXContactsGroups", CGlobalUMXCheck::kNone, kParams37},
    {38, "umx.get.upgrade.url", "CGlobal_UMXGetUpdateURL", CGlobalUMXCheck::kNone, kParams38},
    {39, "umx.org.user.cancmt", "CGlobal_UMXOrgUserCanCallMeeting", CGlobalUMXCheck::kNone, kParams39},
    {40, "umx.org.user.get.dept", "CGlobal_UMXOrgUserGetDept", CGlobalUMXCheck::kNone, kParams40},
    {41, "umx.org.dept.get.user", "CGlobal_UMXOrgDeptGetUser", CGlobalUMXCheck::kNone, kParams41},
    {42, "umx.room.get.limits", "CGlobal_UMXRoomGetLimits", CGlobalUMXCheck::kNone, kParams42},
};

// Lets a unique_ptr destroy the parsed list on each return path of the parsers below.
struct ParamListDeleter {
  void operator()(ZVParamList* list) const { ZVParamList_Destroy(list); }
};
using ParamList = std::unique_ptr<ZVParamList, ParamListDeleter>;

// Zeroes a secret copy with explicit_bzero, which the compiler may not drop, before clear() so the
// bytes do not remain in the buffer.
void Wipe(std::string* text) {
  if (!text->empty()) explicit_bzero(text->data(), text->size());
  text->clear();
}

// The record's signing keys, when usable; one log line otherwise.
bool Keys(CGlobal* g, std::string* prefix, std::string* key) {
  // strnlen is bounded by the array size, so a field that fills its whole array without a
  // terminator is still read without running past it.
  const std::string_view p(g->web_sign.prefix, strnlen(g->web_sign.prefix, sizeof g->web_sign.prefix));
  const std::string_view k(g->web_sign.key, strnlen(g->web_sign.key, sizeof g->web_sign.key));
  // The failure log gives only the expected lengths and never the stored values.
  if (!CGlobal_UMXKeysUsable(p, k)) {
    ZVLog_Printf(0,
                 "UMX_API: no usable signing keys ([Keys] WebSignPrefix and WebSignKey of ZVSDKConfig.dat, %zu "
                 "and %zu printable characters)",
                 kCGlobalUMXPrefixLength, kCGlobalUMXKeyLength);
    return false;
  }
  prefix->assign(p);
  key->assign(k);
  return true;
}

// The current web API address, copied under the table's lock; empty when
// the table has none.
std::string CurrentAddress(CGlobal* g) {
  // The lock is held only while copying; the returned string is independent of the slot, so a
  // later SetUMXAPI rewrite cannot change an address a request is already using.
  std::scoped_lock lock(g->web_api_lock);
  // An empty result makes each caller fail the request through CGlobal_HttpFailLater.
  if (g->web_api_count <= 0 || g->web_api_current == nullptr) return {};
  return g->web_api_current;
}

// A body safe to log: secret values masked, control characters escaped,
// then cut to what a line carries.
std::string Loggable(std::string_view body) { return ZVLog_LoggedText(body); }

// Accepts only bytes 0x21 to 0x7E, so space and control characters are rejected. Bytes of 0x80 and
// above are rejected whether char is signed (negative) or unsigned (not below 0x7F).
bool Printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

std::span<const CGlobalUMXRow> CGlobal_UMXRows() { return kRows; }

// Returns a pointer into the static table, valid for the program's life; with 43 rows a scan is
// enough.
const CGlobalUMXRow* CGlobal_UMXFindRow(uint32_t number) {
  for (const CGlobalUMXRow& row : kRows) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

// Layout of packed: year in bits 0-15, then month, day, hour, minute and second one byte each from
// bit 16 upward; bits 56-63 are ignored.
std::string CGlobal_UMXTimeStamp(uint64_t packed) {
  const unsigned year = packed & 0xFFFF;
  const unsigned month = (packed >> 16) & 0xFF;
  const unsigned day = (packed >> 24) & 0xFF;
  const unsigned hour = (packed >> 32) & 0xFF;
  const unsigned minute = (packed >> 40) & 0xFF;
  const unsigned second = (packed >> 48) & 0xFF;
  // Each byte field can reach 255 and so print three digits, and the year up to five, giving at
  // most 20 characters plus the terminator; the text is 14 characters only when every field is
  // within its usual range.
  char text[40];
  snprintf(text, sizeof text, "%u%02u%02u%02u%02u%02u", year, month, day, hour, minute, second);
  return text;
}

// The result is built from a counted 32 bytes, so no terminator is needed in hex.
std::string CGlobal_UMXSign(std::string_view text) {
  char hex[32];
  ZVMD5_HexDigest(text.data(), text.size(), hex, sizeof hex);
  CGlobal_StrUpper(hex, static_cast<int>(sizeof hex));
  return std::string(hex, sizeof hex);
}

// Lengths are compared first, so text of the wrong size is refused without being scanned.
bool CGlobal_UMXKeysUsable(std::string_view prefix, std::string_view key) {
  return prefix.size() == kCGlobalUMXPrefixLength && key.size() == kCGlobalUMXKeyLength && Printable(prefix) &&
         Printable(key);
}

// The first pass only sums sizes so the limit is checked before anything is built. Each pair adds
// name, '=', value and '&' to the body (the +2), and name plus value to the signing text. For
// example, one pair "a"/"bc" gives body_size 5 and a 43-byte body "a=bc&sign=<32 digits>&", and
// sign_size 11 + 20 + 3 = 34.
bool CGlobal_UMXSignPairs(const CGlobalUMXPairs& pairs, std::string_view prefix, std::string_view key,
                          std::string* body) {
  size_t sign_size = prefix.size() + key.size();
  size_t body_size = 0;
  for (const auto& [name, value] : pairs) {
    sign_size += name.size() + value.size();
    body_size += name.size() + value.size() + 2;
  }
  // "sign=", 32 digits, "&", and each buffer's terminator.
  if (sign_size + 1 > kCGlobalUMXBufferSize || body_size + 38 + 1 > kCGlobalUMXBufferSize) return false;
  // The signing text holds prefix and key; reserving its exact size up front means the appends
  // never reallocate, which would leave an unwiped copy in a freed buffer.
  std::string text;
  text.reserve(sign_size);
  text += prefix;
  // body is cleared only after the size check, so a false return leaves the caller's body
  // untouched.
  body->clear();
  body->reserve(body_size + 38);
  for (const auto& [name, value] : pairs) {
    text += name;
    text += value;
    *body += name;
    *body += '=';
    *body += value;
    *body += '&';
  }
  // Key goes last, after every name and value, matching the prefix/pairs/key order the signature
  // is defined over.
  text += key;
  *body += "sign=" + CGlobal_UMXSign(text) + "&";
  // Wiped as soon as the signature is taken, since the text still contains prefix and key.
  Wipe(&text);
  return true;
}

// param is copied as it stands and gets only "sign=...&" appended, so the caller's pairs must
// already each end with '&'. The signature covers prefix, the caller's sign text and key.
bool CGlobal_UMXSignRaw(std::string_view param, std::string_view sign, std::string_view prefix, std::string_view key,
                        std::string* body) {
  const size_t sign_size = prefix.size() + sign.size() + key.size();
  // 38 is "sign=" (5), 32 digits and "&" (1); the +1 is the terminator, as in
  // CGlobal_UMXSignPairs.
  if (sign_size + 1 > kCGlobalUMXBufferSize || param.size() + 38 + 1 > kCGlobalUMXBufferSize) return false;
  std::string text;
  text.reserve(sign_size);
  text += prefix;
  text += sign;
  text += key;
  body->assign(param);
  *body += "sign=" + CGlobal_UMXSign(text) + "&";
  Wipe(&text);
  return true;
}

// Both texts change only when both hold the old value; every false return comes before either
// replace. For example, param "method=m&timestamp=123&", sign "methodmtimestamp123" and stamp
// "456" give "method=m&timestamp=456&" and "methodmtimestamp456".
bool CGlobal_UMXRestamp(std::string* param, std::string* sign, std::string_view stamp) {
  static constexpr std::string_view kName = "timestamp=";
  size_t at = 0;
  for (;;) {
    at = param->find(kName, at);
    if (at == std::string::npos) return false;
    // A match must start param or follow '&', so a name such as "xtimestamp=" is skipped and the
    // search resumes after it.
    if (at == 0 || (*param)[at - 1] == '&') break;
    at += kName.size();
  }
  const size_t value_at = at + kName.size();
  size_t end = param->find('&', value_at);
  // The value runs to the next '&' or, for a last pair without one, to the end of param.
  if (end == std::string::npos) end = param->size();
  const std::string old = param->substr(value_at, end - value_at);
  const std::string signed_old = "timestamp" + old;
  const size_t sign_at = sign->find(signed_old);
  // An empty old value is refused, since "timestamp" alone could match any occurrence of the word
  // in sign.
  if (old.empty() || sign_at == std::string::npos) return false;
  param->replace(value_at, old.size(), stamp);
  // 9 is the length of "timestamp"; the new stamp may differ in length from the old one because
  // replace resizes.
  sign->replace(sign_at + 9, old.size(), stamp);
  return true;
}

// strtoll stops at the first non-digit, so "12x" gives 12 and "abc" gives 0.
uint32_t CGlobal_UMXNumber(const char* text) {
  if (text == nullptr) return 0;
  // 64-bit conversion, then the low 32 bits: the facade writes ids as
  // unsigned decimal and callers also write -1.
  return static_cast<uint32_t>(static_cast<uint64_t>(strtoll(text, nullptr, 10)));
}

// args is indexed in step with row.params; entries for kMethod and kStamp are ignored.
void CGlobal_UMXBuild(CGlobal* g, const CGlobalUMXRow& row, std::span<const CGlobalUMXArg> args,
                      CGlobalHttpCallback callback, void* user) {
  // A null record or a mismatched argument count returns without sending and without calling back.
  if (g == nullptr || args.size() != row.params.size()) return;
  // Only null counts as absent here, so an empty "email" text passes the check.
  if (row.check == CGlobalUMXCheck::kEmailOrMobile) {
    const char* email = nullptr;
    const char* mphone = nullptr;
    for (size_t i = 0; i < row.params.size(); ++i) {
      if (strcmp(row.params[i].name, "email") == 0) email = args[i].text;
      if (strcmp(row.params[i].name, "mphone") == 0) mphone = args[i].text;
    }
    if (email == nullptr && mphone == nullptr) {
      ZVLog_Printf(0, "%s Param Error!", row.builder);
      return;
    }
  }
  // One stamp per request, shared by every kStamp entry.
  const std::string stamp = CGlobal_UMXTimeStamp(CGlobal_WebLocalTime(g));
  // The pairs are built inside the ZVHttpResign object that goes with the request, so the HTTP
  // layer receives the unsigned pairs along with the signed body.
  auto resign = std::make_unique<ZVHttpResign>();
  CGlobalUMXPairs& pairs = resign->pairs;
  for (size_t i = 0; i < row.params.size(); ++i) {
    const CGlobalUMXParam& p = row.params[i];
    switch (p.kind) {
      case K::kMethod:
        pairs.emplace_back(p.name, row.method);
        break;
      case K::kStamp:
        pairs.emplace_back(p.name, stamp);
        break;
      case K::kText:
        // An absent text is left out of both the body and the signature, not sent empty.
        if (args[i].text != nullptr) pairs.emplace_back(p.name, args[i].text);
        break;
      case K::kNumber: {
        const uint32_t n = args[i].number;
        if (p.cond == C::kNotZero && n == 0) break;
        if (p.cond == C::kNotZeroNorAll && (n == 0 || n == 0xFFFFFFFFu)) break;
        // to_string of a uint32_t gives unsigned decimal, so 0xFFFFFFFF is sent as "4294967295".
        pairs.emplace_back(p.name, std::to_string(n));
        break;
      }
    }
  }
  // This command exists on the service but has no effect from the client.
  if (row.check == CGlobalUMXCheck::kNeverSent) return;

  std::string prefix, key, body;
  // Unlike the early returns above, a failure from here on reaches the caller through
  // CGlobal_HttpFailLater.
  if (!Keys(g, &prefix, &key)) {
    CGlobal_HttpFailLater(g, callback, user);
    return;
  }
  // Used only for the log line and the size message, so neither ever shows the signature.
  std::string unsigned_body;
  for (const auto& [name, value] : pairs) unsigned_body += name + "=" + value + "&";
  const bool fits = CGlobal_UMXSignPairs(pairs, prefix, key, &body);
  // Local key copies are wiped right after signing, before any logging or early return.
  Wipe(&prefix);
  Wipe(&key);
  if (!fits) {
    ZVLog_Printf(0, "%s: request of %zu bytes over the limit of %zu", row.builder, unsigned_body.size(),
                 kCGlobalUMXBufferSize);
    CGlobal_HttpFailLater(g, callback, user);
    return;
  }
  ZVLog_Printf(0, "UMX_API: %s", Loggable(unsigned_body).c_str());
  const std::string url = CurrentAddress(g);
  if (url.empty()) {
    ZVLog_Printf(0, "%s: no web API address", row.builder);
    CGlobal_HttpFailLater(g, callback, user);
    return;
  }
  // row.number is the number the answer is delivered with.
  CGlobal_HttpRequestSigned(g, url.c_str(), row.number, body, std::move(resign), callback, user);
}

// The answer number combines 0xFFFD with the low 16 bits of number; from the dispatcher number is
// 65533, giving 0xFFFDFFFD.
void CGlobal_UMXSignedRequest(CGlobal* g, const char* param, const char* sign, uint32_t number,
                              CGlobalHttpCallback callback, void* user) {
  if (g == nullptr) return;
  if (param == nullptr || sign == nullptr) {
    ZVLog_Printf(0, "CGlobal_UMXSignedRequest: no %s", param == nullptr ? "param" : "sign");
    CGlobal_HttpFailLater(g, callback, user);
    return;
  }
  std::string prefix, key, body;
  if (!Keys(g, &prefix, &key)) {
    CGlobal_HttpFailLater(g, callback, user);
    return;
  }
  const bool fits = CGlobal_UMXSignRaw(param, sign, prefix, key, &body);
  Wipe(&prefix);
  Wipe(&key);
  if (!fits) {
    ZVLog_Printf(0, "CGlobal_UMXSignedRequest: request over the limit of %zu bytes", kCGlobalUMXBufferSize);
    CGlobal_HttpFailLater(g, callback, user);
    return;
  }
  ZVLog_Printf(0, "UMX_API: %s", Loggable(param).c_str());
  const std::string url = CurrentAddress(g);
  if (url.empty()) {
    ZVLog_Printf(0, "CGlobal_UMXSignedRequest: no web API address");
    CGlobal_HttpFailLater(g, callback, user);
    return;
  }
  // Fail-over only when the stamp can be renewed in both texts.
  auto resign = std::make_unique<ZVHttpResign>();
  // The raw texts kept with the request are the caller's unsigned param and sign, not the signed
  // body.
  resign->raw = true;
  resign->raw_body = param;
  resign->raw_sign = sign;
  {
    // The probe works on copies with a dummy 14-character stamp, so the stored and sent texts are
    // left unchanged; a failed probe removes the resign data and the request goes without it.
    std::string p = param, s = sign;
    if (!CGlobal_UMXRestamp(&p, &s, "00000000000000")) resign.reset();
  }
  CGlobal_HttpRequestSigned(g, url.c_str(), 0xFFFD0000u | (number & 0xFFFF), body, std::move(resign), callback, user);
}

// Row 0 is in the table, so the lookup below cannot return null. The room id is read under the
// session lock; a null attendees leaves the parameter out.
void CGlobal_UMXRoomInviteCurrent(CGlobal* g, const char* attendees, CGlobalHttpCallback callback, void* user) {
  if (g == nullptr || g->protocol == nullptr || g->status == nullptr) return;
  const CGlobalUMXRow* row = CGlobal_UMXFindRow(0);
  uint32_t room_id = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    room_id = g->status->CurRoom.dwRoomID;
  }
  const uint32_t user_id = SZVProtocolAM_OwnUserID(g->protocol);
  // Value-initialized entries are null text and number 0, so parameters not named below are absent
  // or 0.
  std::vector<CGlobalUMXArg> args(row->params.size());
  for (size_t i = 0; i < row->params.size(); ++i) {
    const std::string_view name = row->params[i].name;
    if (name == "attendees") args[i].text = attendees;
    if (name == "roomId") args[i].number = room_id;
    if (name == "userId") args[i].number = user_id;
  }
  CGlobal_UMXBuild(g, *row, args, callback, user);
}

// Checks run in order: 65533, then 65534, then the table. A text without "cmd" gives 0 and runs
// command 0.
void CGlobal_UMXWebServicesAPI(CGlobal* g, const char* text, CGlobalHttpCallback callback, void* user) {
  if (g == nullptr || text == nullptr) return;
  ParamList list(ZVParamList_Create(text, strlen(text), '&'));
  if (list == nullptr) return;
  const uint32_t cmd = CGlobal_UMXNumber(ZVParamList_GetString(list.get(), "cmd"));
  if (cmd == kCGlobalUMXSignedRequest) {
    CGlobal_UMXSignedRequest(g, ZVParamList_GetString(list.get(), "param"), ZVParamList_GetString(list.get(), "sign"),
                             cmd, callback, user);
    return;
  }
  if (cmd == kCGlobalUMXUrlRequest) {
    const char* url = ZVParamList_GetString(list.get(), "urlVersion");
    // An empty value fails like an absent one, through the callback.
    if (url == nullptr || url[0] == 0) {
      ZVLog_Printf(0, "CGlobal_UMXWebServicesAPI: no urlVersion");
      CGlobal_HttpFailLater(g, callback, user);
      return;
    }
    // Unsigned GET-style request straight to the given URL, with no body; the current address
    // table is not used.
    CGlobal_HttpRequest(g, url, kZVHttpKindWebApi, 0, nullptr, 0, callback, user);
    return;
  }
  const CGlobalUMXRow* row = CGlobal_UMXFindRow(cmd);
  if (row == nullptr) {
    ZVLog_Printf(0, "CGlobal_UMXWebServicesAPI: no command %u", cmd);
    // An unknown number only logs; nothing is sent and the callback is never called.
    return;
  }
  std::vector<CGlobalUMXArg> args(row->params.size());
  for (size_t i = 0; i < row->params.size(); ++i) {
    // Every parameter name is looked up, including "method" and "timestamp", but CGlobal_UMXBuild
    // ignores those two entries.
    const char* value = ZVParamList_GetString(list.get(), row->params[i].name);
    if (row->params[i].kind == K::kText) args[i].text = value;
    if (row->params[i].kind == K::kNumber) args[i].number = CGlobal_UMXNumber(value);
  }
  CGlobal_UMXBuild(g, *row, args, callback, user);
}

// Values are collected outside the lock, stopping at the first missing name or the first value too
// long for a slot, so a gap ends the list.
void SetUMXAPI(CGlobal* g, const char* text) {
  if (g == nullptr || text == nullptr) return;
  ParamList list(ZVParamList_Create(text, strlen(text), '&'));
  if (list == nullptr || ZVParamList_HasKey(list.get(), "api0") == 0) return;
  std::vector<std::string> taken;
  for (int i = 0; i < kCGlobalWebApiMax; ++i) {
    char name[16];
    snprintf(name, sizeof name, "api%d", i);
    const char* value = ZVParamList_GetString(list.get(), name);
    if (value == nullptr) break;
    if (strlen(value) >= kCGlobalWebApiSize) {
      ZVLog_Printf(0, "SetUMXAPI: %s longer than %zu characters; the list ends before it", name,
                   kCGlobalWebApiSize - 1);
      break;
    }
    taken.emplace_back(value);
  }
  // Empty here means api0 itself was too long; the table is then left as it was.
  if (taken.empty()) return;
  int32_t index = 0;
  {
    std::scoped_lock lock(g->web_api_lock);
    for (size_t i = 0; i < taken.size(); ++i) {
      // Every value was checked shorter than kCGlobalWebApiSize, so snprintf never truncates.
      // Slots past the new count keep old text but are not counted.
      snprintf(g->web_api[i], kCGlobalWebApiSize, "%s", taken[i].c_str());
    }
    g->web_api_count = static_cast<int32_t>(taken.size());
    // A position past the new list would name a slot no longer in use.
    if (g->web_api_index >= g->web_api_count) g->web_api_index = 0;
    // web_api_current points into the slot array, which is why CurrentAddress copies it under the
    // same lock.
    g->web_api_current = g->web_api[g->web_api_index];
    index = g->web_api_index;
  }
  // Logging runs after the lock is released, with each value escaped.
  for (size_t i = 0; i < taken.size(); ++i) {
    ZVLog_Printf(0, "SetUMXAPI:[%zu - %s]", i, ZVLog_Escape(taken[i]).c_str());
  }
  ZVLog_Printf(0, "SetUMXAPI: %zu addresses, current %d", taken.size(), index);
}
