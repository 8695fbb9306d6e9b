#include "sdk/core/CGlobalNames.h"

#include <strings.h>

#include <mutex>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "sdk/core/CGlobal.h"

static_assert(kCGlobalLoginNameMaxUTF8 == kZVNameWidthUTF8 - 1);
static_assert(kCGlobalLoginNameMaxLocal == kZVNameWidthLocal - 1);

size_t CGlobal_LoginNameMaxBytes(bool server_utf8) {
  return server_utf8 ? kCGlobalLoginNameMaxUTF8 : kCGlobalLoginNameMaxLocal;
}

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

int32_t CGlobal_CheckLoginName(CGlobal* g) {
  if (g == nullptr || g->param == nullptr || g->status == nullptr) return 0;
  size_t bytes = 0;
  bool utf8 = false;
  bool guest = false;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    bytes = g->login_name_bytes;
    utf8 = g->param->ServerUTF8 != 0;
    guest = g->param->AnonymousUser != 0;
  }
  const size_t most = CGlobal_LoginNameMaxBytes(utf8);
  if (guest || bytes <= most) return 0;
  ZVLog_Printf(0,
               "CGlobal_LoginServer: login name of %zu bytes, this server's name field carries %zu (ServerUTF8[%d]); "
               "not sent [%d]",
               bytes, most, utf8 ? 1 : 0, kCGlobalLoginNameTooLong);
  return kCGlobalLoginNameTooLong;
}
