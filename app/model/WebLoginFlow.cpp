#include "app/model/WebLoginFlow.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

#include "app/AppLog.h"
#include "app/IWebApi.h"
#include "app/ShareUserInfo.h"
#include "app/WebAnswerRouter.h"
#include "app/model/DeptTree.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/facade/ZVUMXAnswer.h"

namespace {

constexpr int kLogin = 5;
constexpr int kContacts = 20;
constexpr int kJoinRooms = 23;
constexpr int kHostRooms = 24;
constexpr int kDepartments = 40;

constexpr const char* kCannotLink = "Can not link server";
constexpr const char* kUnknowError = "Unknow Error";

struct LoginError {
  const char* ret;
  const char* text;
};
constexpr LoginError kLoginErrors[] = {
    {"400", "Unknow User"},
    {"401", "Invalid Request"},
    {"402", "No signature request"},
    {"403", "Client requests authentication fails"},
    {"404", "User name or password can not be empty"},
    {"405", "Incorrect Password"},
    {"406", "The user has expired"},
    {"407", "Invalid user"},
    {"500", "Server-side abnormal"},
    {"501", "Server-side authentication abnormal"},
    {"505", "The operation was not successful"},
};

const char* CallbackName(int cmd) {
  switch (cmd) {
    case kLogin:
      return "UserLogin";
    case kJoinRooms:
      return "JoinRoomGet";
    case kHostRooms:
      return "HostRoomGet";
    case kContacts:
      return "ContectsGet";
    default:
      return "OrgUserGetDept";
  }
}

// The answer's top-level members, every one kept as the service sent it.
QVariantMap AnswerMembers(const ZVUMXAnswer& answer) {
  const std::string json = answer.Json();
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())));
  return document.isObject() ? document.object().toVariantMap() : QVariantMap();
}

// A member by name, ignoring case as the answer's reader does; an exact
// match wins.
QVariant Member(const QVariantMap& map, const char* name) {
  const QString key = QLatin1String(name);
  if (map.contains(key)) return map.value(key);
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it.key().compare(key, Qt::CaseInsensitive) == 0) return it.value();
  }
  return {};
}

// Entries of an array member that are objects, as the reader keeps them.
QVariantList Entries(const QVariantMap& map, const char* name) {
  QVariantList entries;
  for (const QVariant& item : Member(map, name).toList()) {
    if (item.typeId() == QMetaType::QVariantMap) entries.append(item);
  }
  return entries;
}

}  // namespace

WebLoginFlow::WebLoginFlow(IWebApi& web, Failed failed, Done done)
    : web_(web), failed_(std::move(failed)), done_(std::move(done)) {}

WebLoginFlow::~WebLoginFlow() = default;

const char* WebLoginFlow::loginErrorText(const std::string& ret) {
  for (const LoginError& e : kLoginErrors) {
    if (ret == e.ret) return e.text;
  }
  return kUnknowError;
}

void WebLoginFlow::start(int mode, const QString& loginName, const QString& password) {
  router_ = std::make_unique<WebAnswerRouter>(
      [this](uint32_t code, int cmd, const ZVUMXAnswer& answer) { onAnswer(code, cmd, answer); });
  mode_ = mode;
  userId_ = 0;
  mphone_.clear();
  handover_ = MainWindowHandover();
  handover_.logInStyle = mode;
  expected_ = kLogin;
  QByteArray name = loginName.toUtf8();
  QByteArray secret = password.toUtf8();
  web_.UMXWebServicesAPI_UserLogin(name.constData(), secret.constData(), router_.get());
  secret.fill('\0');
}

void WebLoginFlow::send(int cmd) {
  expected_ = cmd;
  switch (cmd) {
    case kJoinRooms: {
      const QByteArray mphone = mphone_.toUtf8();
      web_.UMXWebServicesAPI_JoinRoomGet(userId_, mphone.constData(), router_.get());
      break;
    }
    case kHostRooms:
      web_.UMXWebServicesAPI_HostRoomGet(userId_, router_.get());
      break;
    case kContacts:
      web_.UMXWebServicesAPI_ContactsGet(userId_, router_.get());
      break;
    case kDepartments:
      web_.UMXWebServicesAPI_OrgUserGetDept(userId_, router_.get());
      break;
    default:
      break;
  }
}

void WebLoginFlow::fail(const char* text) {
  expected_ = 0;
  if (failed_) failed_(text);
}

void WebLoginFlow::onAnswer(uint32_t code, int cmd, const ZVUMXAnswer& answer) {
  if (expected_ == 0) return;
  // A request that no address answered comes back with code and command 0.
  if (code != 0) {
    ZVLog_Printf(0, "WebLoginFlow: command %d was not answered", expected_);
    fail(kCannotLink);
    return;
  }
  if (cmd != expected_) return;
  const std::string json = answer.Json();
  ZVLog_Printf(0, "%s Callback %s", CallbackName(cmd), json.empty() ? "(no JSON)" : ZVApp_LoggableText(json).c_str());
  const std::string ret = answer.Return();
  if (ret != "200") {
    fail(cmd == kLogin ? loginErrorText(ret) : kUnknowError);
    return;
  }
  const QVariantMap members = AnswerMembers(answer);
  switch (cmd) {
    case kLogin: {
      handover_.userInfoDic = Member(members, "loginInfo").toMap();
      const int64_t id = answer.LoginInfo() ? answer.LoginInfo()->userId : 0;
      ShareUserInfo::sharedManager().userIdNum = id;
      userId_ = static_cast<uint32_t>(id);
      mphone_ = Member(handover_.userInfoDic, "mphone").toString();
      send(kJoinRooms);
      break;
    }
    case kJoinRooms:
      handover_.joinInfoArray = Entries(members, "roomInfo");
      send(kHostRooms);
      break;
    case kHostRooms:
      handover_.hostInfoArray = Entries(members, "roomInfo");
      if (mode_ == 0) {
        send(kDepartments);
      } else if (mode_ == 1) {
        send(kContacts);
      } else {
        expected_ = 0;
      }
      break;
    case kContacts:
      *handover_.contactInfoArray = Member(members, "contacts").toList();
      expected_ = 0;
      if (done_) done_(std::move(handover_));
      break;
    case kDepartments: {
      const DeptTree tree = buildDeptTree(Entries(members, "deptInfoList"));
      ZVLog_Printf(0, "WebLoginFlow: department tree in %d steps, %lld left out%s", tree.steps,
                   static_cast<long long>(tree.leftOut), tree.depthCut ? ", nesting cut" : "");
      *handover_.contactInfoArray = tree.tops;
      expected_ = 0;
      if (done_) done_(std::move(handover_));
      break;
    }
    default:
      break;
  }
}
