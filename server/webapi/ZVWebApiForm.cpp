/*
 * Splits a form body into name-value pairs, signs them, and judges a request's signature.
 * ZVWebApiForm_Split produces the pairs that both ZVWebApiForm_Signature and ZVWebApiForm_Check
 * take. Check first walks the pairs looking for a single "sign" and strictly ascending names. Next
 * it wants a 14-digit timestamp, and only then does it compute the digest to compare, so a
 * malformed request is refused before any hashing. No state is kept between calls.
 */
#include "server/webapi/ZVWebApiForm.h"

#include <algorithm>

#include "av_com/comHelper/ZVMD5.h"

namespace {

// These are the exact lengths the service gives its signing prefix, key and timestamp; KeysUsable
// and Check demand them exactly.
constexpr size_t kPrefixLength = 11;
constexpr size_t kKeyLength = 20;
constexpr size_t kStampLength = 14;

// Bytes from 0x80 up fail one of the two tests whether char is signed or not; an empty text counts
// as printable.
bool Printable(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

std::vector<ZVWebApiPair> ZVWebApiForm_Split(std::string_view body) {
  std::vector<ZVWebApiPair> pairs;
  size_t at = 0;
  // Looping while at <= size takes the piece after the last '&', so "a=1&b" gives a="1" and b="".
  // An empty body yields one empty piece, which is skipped, so there are no pairs.
  while (at <= body.size()) {
    size_t end = body.find('&', at);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view piece = body.substr(at, end - at);
    if (!piece.empty()) {
      // Only the first '=' splits, so "x=a=b" gives name x and value "a=b".
      const size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.push_back({std::string(piece), std::string()});
      } else {
        pairs.push_back({std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1))});
      }
    }
    // After the last piece, end equals size, so at becomes size + 1 and the loop stops.
    at = end + 1;
  }
  return pairs;
}

const std::string* ZVWebApiForm_Find(const std::vector<ZVWebApiPair>& pairs, std::string_view name) {
  for (const ZVWebApiPair& p : pairs) {
    // The pointer is into pairs and stays valid only while that vector is unchanged.
    if (p.name == name) return &p.value;
  }
  return nullptr;
}

std::string ZVWebApiForm_Signature(const std::vector<ZVWebApiPair>& pairs, std::string_view prefix,
                                   std::string_view key) {
  // Prefix "P", pairs a=1 then b=2, and key "K" give the text "Pa1b2K"; a "sign" pair is skipped
  // wherever it stands.
  std::string text(prefix);
  for (const ZVWebApiPair& p : pairs) {
    if (p.name == "sign") continue;
    text += p.name;
    text += p.value;
  }
  text += key;
  char hex[32];
  ZVMD5_HexDigest(text.data(), text.size(), hex, sizeof hex);
  // The signing text holds the key: it does not outlive this call.
  std::fill(text.begin(), text.end(), '\0');
  // Exactly the 32 digits are taken, so nothing past them is read.
  std::string sign(hex, sizeof hex);
  // Because the result is upper-cased, a request signed with lower-case digits differs in Check.
  for (char& c : sign) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return sign;
}

ZVWebApiCheck ZVWebApiForm_Check(const std::vector<ZVWebApiPair>& pairs, std::string_view prefix,
                                 std::string_view key) {
  const std::string* sign = nullptr;
  const std::string* last_name = nullptr;
  for (const ZVWebApiPair& p : pairs) {
    if (p.name == "sign") {
      if (sign != nullptr) return {ZVWebApiVerdict::kBadSignature, "sign given twice"};
      sign = &p.value;
      continue;
    }
    // This is std::string byte order, and it must be strictly less, so a repeated name also fails
    // here; "sign" takes no part and may stand anywhere.
    if (last_name != nullptr && !(*last_name < p.name)) {
      return {ZVWebApiVerdict::kBadSignature, "names not in ascending order"};
    }
    last_name = &p.name;
  }
  if (sign == nullptr) return {ZVWebApiVerdict::kNoSignature, "no sign"};
  // Names are known to be unique by now, so the first match is the only "timestamp".
  const std::string* stamp = ZVWebApiForm_Find(pairs, "timestamp");
  if (stamp == nullptr) return {ZVWebApiVerdict::kBadSignature, "no timestamp"};
  if (stamp->size() != kStampLength || stamp->find_first_not_of("0123456789") != std::string::npos) {
    return {ZVWebApiVerdict::kBadSignature, "timestamp not 14 digits"};
  }
  // The signature follows body order, which the loop above has proven ascending.
  if (*sign != ZVWebApiForm_Signature(pairs, prefix, key)) return {ZVWebApiVerdict::kBadSignature, "sign differs"};
  return {ZVWebApiVerdict::kSigned, ""};
}

bool ZVWebApiForm_KeysUsable(std::string_view prefix, std::string_view key) {
  return prefix.size() == kPrefixLength && key.size() == kKeyLength && Printable(prefix) && Printable(key);
}
