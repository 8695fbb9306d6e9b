#include "app/model/WebLoginFlow.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "app/AppLog.h"
#include "app/IWebApi.h"
#include "app/ShareUserInfo.h"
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

// The longest answer text a log line carries.
constexpr size_t kLoggedChars = 2000;

bool Handled(int cmd) {
  return cmd == kLogin || cmd == kContacts || cmd == kJoinRooms || cmd == kHostRooms || cmd == kDepartments;
}

// A member by name, ignoring case as the answer's reader does; an exact
// match wins.
QJsonValue Member(const QJsonObject& object, const char* name) {
  const QString key = QLatin1String(name);
  if (object.contains(key)) return object.value(key);
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key().compare(key, Qt::CaseInsensitive) == 0) return it.value();
  }
  return {};
}

// Texts and numbers of an answer as the windows keep them: control
// characters, which would only show as garbage, are dropped; a text too
// long to show, or more items than any list holds, refuses the answer.
class Cleaner {
 public:
  // The value converted and cleaned; false when it breaks a bound.
  bool Clean(const QJsonValue& value, QVariant* out) {
    if (++items_ > kMaxItems) {
      refusal_ = "more items than any list holds";
      return false;
    }
    if (value.isString()) {
      QString text = value.toString();
      if (text.size() > kWebTextMaxChars) {
        refusal_ = "a text too long to show";
        return false;
      }
      text.removeIf([](QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0); });
      *out = text;
      return true;
    }
    if (value.isObject()) {
      const QJsonObject object = value.toObject();
      QVariantMap map;
      for (auto it = object.begin(); it != object.end(); ++it) {
        QVariant member;
        if (!Clean(it.value(), &member)) return false;
        map.insert(it.key(), member);
      }
      *out = map;
      return true;
    }
    if (value.isArray()) {
      QVariantList list;
      if (!List(value.toArray(), false, &list)) return false;
      *out = list;
      return true;
    }
    *out = value.toVariant();
    return true;
  }

  // The array's entries (only its objects when objectsOnly), each cleaned.
  bool List(const QJsonArray& array, bool objectsOnly, QVariantList* out) {
    if (array.size() > kWebListMaxEntries) {
      refusal_ = "a list longer than any user's";
      return false;
    }
    out->reserve(array.size());
    for (const QJsonValue& item : array) {
      if (objectsOnly && !item.isObject()) continue;
      QVariant entry;
      if (!Clean(item, &entry)) return false;
      out->append(entry);
    }
    return true;
  }

  const char* refusal() const { return refusal_; }

 private:
  // Every item of one answer, nested ones included (a contact group's
  // members): a few per entry of the longest list.
  static constexpr qsizetype kMaxItems = 32 * kWebListMaxEntries;
  qsizetype items_ = 0;
  const char* refusal_ = nullptr;
};

// The answer text for the log: masked, and cut to a length a log line
// can carry.
std::string LoggedAnswer(const std::string& json) {
  if (json.empty()) return "(no JSON)";
  return ZVApp_LoggedAnswer(json, kLoggedChars);
}

}  // namespace

// A window's receiver of the chain's answers: on the session timer thread
// it only copies the answer and hands it to a worker; the worker reads it
// and queues the result to the GUI thread.  The worker's result goes
// nowhere once the receiver has gone.
class WebLoginFlow::Receiver final : public zVUMXWebServicesDelegate {
 public:
  using Handler = std::function<void(WebLoginAnswer answer)>;

  explicit Receiver(Handler handler) : handler_(std::move(handler)) { shared_->context = std::make_unique<QObject>(); }
  ~Receiver() override {
    // No delivery runs or starts after this; a worker still reading finds
    // the receiver closed.
    StopAnswers();
    std::unique_ptr<QObject> context;
    {
      std::scoped_lock lock(shared_->lock);
      context = std::move(shared_->context);
    }
  }

  void UMXWebServicesCallback(uint32_t code, int cmd, const char* data) override {
    std::optional<std::string> text;
    if (data != nullptr) text = data;
    QThreadPool::globalInstance()->start([shared = shared_, this, code, cmd, text = std::move(text)] {
      WebLoginAnswer answer = readAnswer(code, cmd, text ? text->c_str() : nullptr);
      std::scoped_lock lock(shared->lock);
      if (!shared->context) return;
      // The receiver lives as long as its context: once the context has
      // gone, this queued call is dropped with it.
      QMetaObject::invokeMethod(
          shared->context.get(), [this, answer = std::move(answer)]() mutable { handler_(std::move(answer)); },
          Qt::QueuedConnection);
    });
  }

 private:
  struct Shared {
    std::mutex lock;
    // On the GUI thread; null once the receiver is going.
    std::unique_ptr<QObject> context;
  };
  Handler handler_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

WebLoginFlow::WebLoginFlow(IWebApi& web, Failed failed, Done done)
    : web_(web), failed_(std::move(failed)), done_(std::move(done)) {}

WebLoginFlow::~WebLoginFlow() = default;

WebLoginAnswer WebLoginFlow::readAnswer(uint32_t code, int cmd, const char* text) {
  WebLoginAnswer a;
  a.code = code;
  a.cmd = cmd;
  if (code != 0 || !Handled(cmd)) return a;
  const ZVUMXAnswer answer(text);
  const std::string json = answer.Json();
  ZVLog_Printf(0, "%s Callback %s", CallbackName(cmd), LoggedAnswer(json).c_str());
  a.ret = answer.Return();
  if (a.ret != "200") return a;
  const QJsonObject members =
      QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size()))).object();
  Cleaner cleaner;
  switch (cmd) {
    case kLogin: {
      const QJsonValue info = Member(members, "loginInfo");
      QVariant map;
      const int64_t id = answer.LoginInfo() ? answer.LoginInfo()->userId : 0;
      if (!info.isObject()) {
        a.refusal = "no loginInfo object";
      } else if (id < 0 || id > int64_t{UINT32_MAX}) {
        a.refusal = "a userId out of range";
      } else if (cleaner.Clean(info, &map)) {
        a.loginInfo = map.toMap();
        a.userId = id;
        QVariant mphone;
        if (cleaner.Clean(Member(info.toObject(), "mphone"), &mphone)) a.mphone = mphone.toString();
      }
      break;
    }
    case kJoinRooms:
    case kHostRooms:
      cleaner.List(Member(members, "roomInfo").toArray(), true, &a.list);
      break;
    case kContacts:
      cleaner.List(Member(members, "contacts").toArray(), false, &a.list);
      break;
    default: {
      QVariantList entries;
      if (!cleaner.List(Member(members, "deptInfoList").toArray(), true, &entries)) break;
      const DeptTree tree = buildDeptTree(entries);
      ZVLog_Printf(0, "WebLoginFlow: department tree in %d steps, %lld left out%s", tree.steps,
                   static_cast<long long>(tree.leftOut), tree.depthCut ? ", nesting cut" : "");
      a.list = tree.tops;
      break;
    }
  }
  if (a.refusal == nullptr) a.refusal = cleaner.refusal();
  if (a.refusal != nullptr) a.list.clear();
  return a;
}

const char* WebLoginFlow::loginErrorText(const std::string& ret) {
  for (const LoginError& e : kLoginErrors) {
    if (ret == e.ret) return e.text;
  }
  return kUnknowError;
}

void WebLoginFlow::start(int mode, const QString& loginName, const QString& password) {
  receiver_ = std::make_unique<Receiver>([this](WebLoginAnswer answer) { onAnswer(std::move(answer)); });
  mode_ = mode;
  userId_ = 0;
  mphone_.clear();
  handover_ = MainWindowHandover();
  handover_.logInStyle = mode;
  expected_ = kLogin;
  QByteArray name = loginName.toUtf8();
  QByteArray secret = password.toUtf8();
  web_.UMXWebServicesAPI_UserLogin(name.constData(), secret.constData(), receiver_.get());
  secret.fill('\0');
}

void WebLoginFlow::send(int cmd) {
  expected_ = cmd;
  switch (cmd) {
    case kJoinRooms: {
      const QByteArray mphone = mphone_.toUtf8();
      web_.UMXWebServicesAPI_JoinRoomGet(userId_, mphone.constData(), receiver_.get());
      break;
    }
    case kHostRooms:
      web_.UMXWebServicesAPI_HostRoomGet(userId_, receiver_.get());
      break;
    case kContacts:
      web_.UMXWebServicesAPI_ContactsGet(userId_, receiver_.get());
      break;
    case kDepartments:
      web_.UMXWebServicesAPI_OrgUserGetDept(userId_, receiver_.get());
      break;
    default:
      break;
  }
}

void WebLoginFlow::fail(const char* text) {
  expected_ = 0;
  if (failed_) failed_(text);
}

void WebLoginFlow::onAnswer(WebLoginAnswer answer) {
  if (expected_ == 0) return;
  // A request that no address answered comes back with code and command 0.
  if (answer.code != 0) {
    ZVLog_Printf(0, "WebLoginFlow: command %d was not answered", expected_);
    fail(kCannotLink);
    return;
  }
  const int cmd = answer.cmd;
  if (cmd != expected_) return;
  if (answer.ret != "200") {
    fail(cmd == kLogin ? loginErrorText(answer.ret) : kUnknowError);
    return;
  }
  if (answer.refusal != nullptr) {
    ZVLog_Printf(0, "WebLoginFlow: answer to command %d refused: %s", cmd, answer.refusal);
    fail(kUnknowError);
    return;
  }
  switch (cmd) {
    case kLogin:
      handover_.userInfoDic = std::move(answer.loginInfo);
      ShareUserInfo::sharedManager().userIdNum = answer.userId;
      userId_ = static_cast<uint32_t>(answer.userId);
      mphone_ = std::move(answer.mphone);
      send(kJoinRooms);
      break;
    case kJoinRooms:
      handover_.joinInfoArray = std::move(answer.list);
      send(kHostRooms);
      break;
    case kHostRooms:
      handover_.hostInfoArray = std::move(answer.list);
      if (mode_ == 0) {
        send(kDepartments);
      } else if (mode_ == 1) {
        send(kContacts);
      } else {
        expected_ = 0;
      }
      break;
    case kContacts:
    case kDepartments:
      *handover_.contactInfoArray = std::move(answer.list);
      expected_ = 0;
      if (done_) done_(std::move(handover_));
      break;
    default:
      break;
  }
}
