// How the local web API server reads and checks a signed form body, the way
// the service does: the body is split at every "&" and each piece at its
// first "=", nothing is decoded; the parameters other than "sign" must come
// in ascending byte order of their names with a 14-digit "timestamp"; the
// signature is the upper-case hexadecimal MD5 of the signing prefix, every
// name directly followed by its value in body order, and the signing key.
//
// Plain functions without state; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ZVWebApiPair {
  std::string name;
  std::string value;
};

// The pairs of a form body in body order.  Empty pieces (the body ends with
// "&") are skipped; a piece without "=" is a name with an empty value.
std::vector<ZVWebApiPair> ZVWebApiForm_Split(std::string_view body);

// The value of the first pair of exactly this name, or null.
const std::string* ZVWebApiForm_Find(const std::vector<ZVWebApiPair>& pairs, std::string_view name);

// The signature over every pair but "sign", in the order given: 32
// upper-case hexadecimal digits.
std::string ZVWebApiForm_Signature(const std::vector<ZVWebApiPair>& pairs, std::string_view prefix,
                                   std::string_view key);

enum class ZVWebApiVerdict { kSigned, kNoSignature, kBadSignature };

struct ZVWebApiCheck {
  ZVWebApiVerdict verdict = ZVWebApiVerdict::kBadSignature;
  // Why a request was refused, for the log; never holds a key.
  const char* why = "";
};

// Judges a request as the service does.  No "sign": kNoSignature.  A second
// "sign", names out of ascending order (or repeated), a "timestamp" that is
// missing or not 14 digits, or a signature that differs (lower-case
// included): kBadSignature.
ZVWebApiCheck ZVWebApiForm_Check(const std::vector<ZVWebApiPair>& pairs, std::string_view prefix, std::string_view key);

// Whether prefix and key have the lengths the service uses (11 and 20) and
// hold only printable ASCII characters.
bool ZVWebApiForm_KeysUsable(std::string_view prefix, std::string_view key);
