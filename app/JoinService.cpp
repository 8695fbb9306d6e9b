#include "app/JoinService.h"

#include <QByteArray>

#include <algorithm>
#include <iterator>
#include <string>

#include "app/AppText.h"
#include "app/ISdk.h"
#include "app/JoinRefusals.h"
#include "app/TextCodec.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/CGlobalNames.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/dARazaravARA.h"

namespace {

constexpr int32_t kNoText = 255;

// Adds a pair from a typed text as UTF-8; the copy is wiped (it can be a
// password).
void AddText(ZVLoginString& text, const char* name, const QString& value) {
  QByteArray utf8 = value.toUtf8();
  text.Add(name, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
  std::fill(utf8.begin(), utf8.end(), '\0');
}

}  // namespace

JoinService::JoinService(ISdk& sdk) : sdk_(sdk) {}

bool JoinService::Start(dARazaravARADelegate* delegate) {
  if (started_) return sdk_.IsInited();
  started_ = true;
  if (!sdk_.InitSDK(kZVAppTypeDesktop, delegate)) {
    ZVLog_Printf(0, "JoinService: the SDK did not start");
    // An SDK started before keeps its first delegate: this run's takes the
    // place.  The only place the application sets it.
    sdk_.SetDelegate(delegate);
  }
  return sdk_.IsInited();
}

bool JoinService::UMXMeeting_JoinUserRoom(const QString& userName, const QString& roomId, const QString& roomPassword,
                                          const QString& nickName) {
  ZVLoginString text;
  if (!sdk_.AddDefaultMasters(text)) {
    return Send("UMXMeeting_JoinUserRoom", text, roomId, nullptr);
  }
  text.Add("AnonymousUser", "1");
  // A guest's name is no account: one the server's name field cannot carry
  // is shortened here, between whole symbols, so that he, his own record
  // and the others all hold the one name he is told of.  The core's cut of
  // a field that is too long falls only between characters.
  const qsizetype most = static_cast<qsizetype>(CGlobal_LoginNameMaxBytes(sdk_.IsServerUTF8()));
  const QString login = ZVApp_FitName(userName, most);
  const QString nick = ZVApp_FitName(nickName, most);
  AddText(text, "UserName", login);
  AddText(text, "RoomID", roomId);
  AddText(text, "Classpwd", roomPassword);
  if (!nick.isEmpty()) AddText(text, "NickName", nick);
  const QString& typed = nickName.isEmpty() ? userName : nickName;
  const QString& seen = nickName.isEmpty() ? login : nick;
  const bool sent = Send("UMXMeeting_JoinUserRoom", text, roomId, nullptr);
  if (sent && seen != typed) {
    ZVLog_Printf(0, "UMXMeeting_JoinUserRoom: the guest name of %lld characters is shortened to %lld for this server",
                 static_cast<long long>(typed.size()), static_cast<long long>(seen.size()));
    shortenedName_ = seen;
  }
  return sent;
}

bool JoinService::UMXMeeting_JoinEnterpriseRoom(const QString& enterpriseName, const QString& userName,
                                                const QString& password, const QString& roomId,
                                                const std::optional<QString>& roomPassword) {
  ZVLoginString text;
  if (!sdk_.AddDefaultMasters(text)) {
    return Send("UMXMeeting_JoinEnterpriseRoom", text, roomId, "urlaha");
  }
  AddText(text, "EnterpriseName", enterpriseName);
  AddText(text, "UserName", userName);
  AddText(text, "Password", password);
  AddText(text, "RoomID", roomId);
  if (roomPassword) AddText(text, "Classpwd", *roomPassword);
  return Send("UMXMeeting_JoinEnterpriseRoom", text, roomId, "urlaha");
}

bool JoinService::UMXMeeting_JoinMyRoom(const QString& userName, const QString& password, const QString& roomId) {
  ZVLoginString text;
  if (!sdk_.AddDefaultMasters(text)) {
    return Send("UMXMeeting_JoinMyRoom", text, roomId, "csParam:");
  }
  text.Add("EnterpriseName", kPersonalCompany);
  AddText(text, "UserName", userName);
  AddText(text, "password", password);
  AddText(text, "roomId", roomId);
  return Send("UMXMeeting_JoinMyRoom", text, roomId, "csParam:");
}

bool JoinService::Send(const char* operation, const ZVLoginString& text, const QString& roomId, const char* logPrefix) {
  // Each join starts without the note of an earlier guest's name.
  shortenedName_.reset();
  if (text.Text().empty()) {
    ZVLog_Printf(0, "%s: no default master (ZVSDKConfig.dat [%s] Master0); not sent", operation, kZVMasterSection);
    return false;
  }
  joinedRoom_ = roomId.trimmed().toUInt();
  if (logPrefix != nullptr) ZVLog_Printf(0, "%s%s", logPrefix, ZVLog_MaskLoginString(text.Text()).c_str());
  if (!sdk_.LoginServer(text.Text())) {
    ZVLog_Printf(0, "%s: the login was not started", operation);
    return false;
  }
  return true;
}

void JoinService::getRoomInfo(const QString& name) {
  roomName_ = name;
  ZVLog_Printf(0, "getRoomInfo: %s", ZVLog_Escape(name.toStdString()).c_str());
}

QString JoinService::refusalText(int32_t code) {
  if (code == kNoText) return QString();
  if (code == 0) return LibText("Success");
  const char* key = ZVApp_RefusalKey(code);
  return LibText(key != nullptr ? key : "Unknow Error");
}
