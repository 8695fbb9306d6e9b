/*
 * Builds the login name "company|user" and checks it against the byte limit for the server's name
 * encoding. The asserts tie both limits to the wire widths less a terminator.
 */
#include "sdk/core/CGlobalNames.h"

#include <strings.h>

#include "av_com/protocol/ZVRecordWire.h"

static_assert(kCGlobalLoginNameMaxUTF8 == kZVNameWidthUTF8 - 1);
static_assert(kCGlobalLoginNameMaxLocal == kZVNameWidthLocal - 1);

size_t CGlobal_LoginNameMaxBytes(bool server_utf8) {
  return server_utf8 ? kCGlobalLoginNameMaxUTF8 : kCGlobalLoginNameMaxLocal;
}

// With "Acme", "ACME|bob" stays, but "x|Acme|bob" becomes "Acme|x|Acme|bob" because its last bar
// is not at index 4.
std::string CGlobal_LoginName(std::string_view company, std::string_view user) {
  if (company.empty()) return std::string(user);
  const size_t bar = user.rfind('|');
  if (bar != std::string_view::npos && bar == company.size() &&
      strncasecmp(user.data(), company.data(), company.size()) == 0) {
    return std::string(user);
  }
  std::string name(company);
  name += '|';
  name += user;
  return name;
}

bool CGlobal_LoginNameFits(std::string_view company, std::string_view user, bool server_utf8) {
  return CGlobal_LoginName(company, user).size() <= CGlobal_LoginNameMaxBytes(server_utf8);
}
