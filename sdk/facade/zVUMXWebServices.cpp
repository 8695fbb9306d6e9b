/*
 * Sends numbered web-service commands through the SDK's global object and routes each answer back
 * to the delegate that asked. A delegate registers under a fresh ticket when made and leaves the
 * registry on StopAnswers or destruction; the ticket, not the pointer, travels as the callback's
 * user value, and OnUMXWebServicesCB looks it up under the registry lock, dropping answers whose
 * ticket is gone. Command builds "cmd=N&key=value..." text with ComposeRequest, quoting values
 * that hold &, " or '; when a value cannot be carried nothing is sent and the callback goes to
 * CGlobal_HttpFailLater instead. Each named API method fixes its command number and its keys.
 */
#include "sdk/facade/zVUMXWebServices.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/CGlobalHttp.h"
#include "sdk/core/CGlobalWebApi.h"

namespace {

// Live delegates by ticket.  Delivery holds the lock while it calls, so a
// delegate that unregisters waits for a call in progress on another thread;
// recursive, because a callback may make or end delegates itself.  Tickets
// are never reused, so an answer never reaches a newer object at the
// address of a destroyed one.
struct DelegateRegistry {
  std::recursive_mutex lock;
  std::unordered_map<uint64_t, zVUMXWebServicesDelegate*> live;
  // Tickets start at 1, so 0 never names a delegate; 0 is what UserOf gives for a null delegate.
  uint64_t next = 1;
};

DelegateRegistry& Registry() {
  // A function-local static: made on first use, with thread-safe initialisation, so the first
  // delegate made on any thread finds it ready.
  static DelegateRegistry registry;
  return registry;
}

void* UserOf(zVUMXWebServicesDelegate* d) {
  // The ticket rides as the pointer's integer value and is never dereferenced; a null delegate
  // gives a null user, whose answers are dropped.
  return d != nullptr ? reinterpret_cast<void*>(static_cast<uintptr_t>(d->Ticket())) : nullptr;
}

// Whether a value needs quotes to pass the request-text parser unchanged.
bool NeedsQuotes(std::string_view value) { return value.find_first_of("&\"'") != std::string_view::npos; }

}  // namespace

zVUMXWebServicesDelegate::zVUMXWebServicesDelegate() {
  DelegateRegistry& r = Registry();
  std::scoped_lock lock(r.lock);
  // The ticket is taken under the lock, so two delegates made at once never share one, and the
  // counter only grows.
  ticket_ = r.next++;
  r.live.emplace(ticket_, this);
}

// StopAnswers may already have run; erasing a ticket no longer in the map does nothing.
zVUMXWebServicesDelegate::~zVUMXWebServicesDelegate() { StopAnswers(); }

void zVUMXWebServicesDelegate::StopAnswers() {
  DelegateRegistry& r = Registry();
  std::scoped_lock lock(r.lock);
  r.live.erase(ticket_);
}

void OnUMXWebServicesCB(uint32_t code, const char* text, uint32_t number, void* user) {
  const auto ticket = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user));
  // An answer for no delegate is dropped without a log line.
  if (ticket == 0) return;
  DelegateRegistry& r = Registry();
  std::scoped_lock lock(r.lock);
  const auto it = r.live.find(ticket);
  if (it == r.live.end()) {
    ZVLog_Printf(0, "UMXWebServices: answer of command %d for a delegate that is gone, dropped",
                 static_cast<int>(number));
    return;
  }
  // Called with the lock still held, so a delegate destroyed on another thread waits until this
  // call returns.
  it->second->UMXWebServicesCallback(code, static_cast<int>(number), text);
}

bool zVUMXWebServicesCommands::ComposeRequest(int number, const std::vector<Arg>& args, std::string* text) {
  // For example number 5 with username "u1" and an empty password gives "cmd=5&username=u1": the
  // empty text is left out.
  std::string out = "cmd=" + std::to_string(number);
  for (const Arg& a : args) {
    std::string value;
    if (a.is_number) {
      // A number's decimal text never holds & or quotes, so it is never quoted.
      value = std::to_string(a.number);
    } else {
      // A null or empty text drops the whole key=value pair, not just its value.
      if (a.text == nullptr || a.text[0] == 0) continue;
      value = a.text;
    }
    if (NeedsQuotes(value)) {
      const bool has_double = value.find('"') != std::string::npos;
      const bool has_single = value.find('\'') != std::string::npos;
      // The parser only drops quotes around values of four or more
      // characters, so a single character cannot be enclosed.
      if ((has_double && has_single) || value.size() < 2) {
        ZVLog_Printf(0, "UMXWebServices: command %d refused, the value of %s cannot be carried", number, a.key);
        return false;
      }
      // The quote used is the kind the value lacks: a&b becomes "a&b", it's becomes "it's", and
      // say "hi" becomes 'say "hi"'.
      const char quote = has_double ? '\'' : '"';
      value = quote + value + quote;
    }
    out += "&";
    // Keys are written as given, never quoted.
    out += a.key;
    out += "=";
    out += value;
  }
  *text = std::move(out);
  return true;
}

void zVUMXWebServices::UMXWebServicesAPI(const std::string& text, zVUMXWebServicesDelegate* delegate) {
  // Without an SDK global the request is only logged, and the delegate hears nothing.
  CGlobal* g = m_pGlobal.load();
  if (g == nullptr) {
    ZVLog_Printf(0, "Error, Not init SDK!!");
    return;
  }
  // The delegate's ticket goes as the user value, so an answer that comes after the delegate is
  // gone is dropped in OnUMXWebServicesCB.
  CGlobal_UMXWebServicesAPI(g, text.c_str(), &OnUMXWebServicesCB, UserOf(delegate));
}

void zVUMXWebServices::UMXWebServicesAPI_SetApiUrl(const std::string& list) {
  CGlobal* g = m_pGlobal.load();
  if (g == nullptr) {
    ZVLog_Printf(0, "Error, Not init SDK!!");
    return;
  }
  SetUMXAPI(g, list.c_str());
}

void zVUMXWebServices::Command(int number, const std::vector<Arg>& args, zVUMXWebServicesDelegate* d) {
  CGlobal* g = m_pGlobal.load();
  if (g == nullptr) {
    ZVLog_Printf(0, "Error, Not init SDK!!");
    return;
  }
  std::string text;
  // A refused request sends nothing; the callback and the ticket go to CGlobal_HttpFailLater so
  // that the delegate is answered through the same route.
  if (!ComposeRequest(number, args, &text)) {
    CGlobal_HttpFailLater(g, &OnUMXWebServicesCB, UserOf(d));
    return;
  }
  // Only command 27 (contact edit) has its request text logged, through ZVLog_LoggedText.
  if (number == 27) ZVLog_Printf(0, "ContactEdit %s", ZVLog_LoggedText(text).c_str());
  UMXWebServicesAPI(text, d);
}

// clang-format off
void zVUMXWebServicesCommands::UMXWebServicesAPI_RoomInvite(uint32_t roomId, uint32_t userId, const char* attendees, zVUMXWebServicesDelegate* d) {
  // Each method passes one fixed command number; Number args are always sent, while Text args that
  // are null or empty are left out.
  Command(0, {Number("roomId", roomId), Number("userId", userId), Text("attendees", attendees)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserRegister(const char* email, const char* mphone, const char* password, zVUMXWebServicesDelegate* d) {
  Command(1, {Text("email", email), Text("mphone", mphone), Text("password", password)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserFastRegister(const char* mphone, zVUMXWebServicesDelegate* d) {
  Command(2, {Text("mphone", mphone)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserIsRegister(const char* username, zVUMXWebServicesDelegate* d) {
  Command(3, {Text("username", username)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserSendRegPass(const char* mphone, const char* password, zVUMXWebServicesDelegate* d) {
  Command(4, {Text("mphone", mphone), Text("password", password)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserLogin(const char* username, const char* password, zVUMXWebServicesDelegate* d) {
  Command(5, {Text("username", username), Text("password", password)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserRegLogin(const char* username, const char* password, zVUMXWebServicesDelegate* d) {
  Command(6, {Text("username", username), Text("password", password)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_RoomJoinVerify(uint32_t roomId, const char* roompass, zVUMXWebServicesDelegate* d) {
  Command(7, {Number("roomId", roomId), Text("roompass", roompass)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_RoomGet(uint32_t userId, uint32_t type, zVUMXWebServicesDelegate* d) {
  Command(8, {Number("userId", userId), Number("type", type)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_RoomCreate(uint32_t userId, const char* name, const char* startTime, const char* endTime, uint32_t type, uint32_t std, uint32_t ucount, const char* subject, const char* invites, zVUMXWebServicesDelegate* d) {
  // Keys here differ from the parameter names: name goes as roomName, type as roomType, std as
  // roomStd, ucount as roomUCount.
  Command(9, {Number("userId", userId), Text("roomName", name), Text("startTime", startTime), Text("endTime", endTime), Number("roomType", type), Number("roomStd", std), Number("roomUCount", ucount), Text("roomSubject", subject), Text("roomInvites", invites)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_RoomCreateFee(uint32_t userId, uint32_t type, uint32_t std, uint32_t ucount, zVUMXWebServicesDelegate* d) {
  Command(10, {Number("userId", userId), Number("roomType", type), Number("roomStd", std), Number("roomUCount", ucount)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_RoomEdit(uint32_t userId, const char* name, const char* startTime, const char* endTime, uint32_t roomId, uint32_t courseId, const char* subject, const char* invites, zVUMXWebServicesDelegate* d) {
  Command(11, {Number("userId", userId), Text("roomName", name), Text("startTime", startTime), Text("endTime", endTime), Number("roomId", roomId), Number("courseId", courseId), Text("roomSubject", subject), Text("roomInvites", invites)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_RoomRemove(uint32_t userId, uint32_t courseId, const char* reason, zVUMXWebServicesDelegate* d) {
  // The reason goes under the key removeReason.
  Command(12, {Number("userId", userId), Number("courseId", courseId), Text("removeReason", reason)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserEdit(uint32_t userId, const char* nickname, const char* email, const char* mphone, const char* password, zVUMXWebServicesDelegate* d) {
  Command(13, {Number("userId", userId), Text("nickname", nickname), Text("email", email), Text("mphone", mphone), Text("password", password)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_RoomEditInfo(uint32_t userId, const char* roompass, const char* message, const char* name, zVUMXWebServicesDelegate* d) {
  // The name goes under the key defRoomName.
  Command(14, {Number("userId", userId), Text("roompass", roompass), Text("message", message), Text("defRoomName", name)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_RoomExistsCourse(uint32_t userId, zVUMXWebServicesDelegate* d) {
  Command(15, {Number("userId", userId)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserAccountBalance(uint32_t userId, zVUMXWebServicesDelegate* d) {
  Command(16, {Number("userId", userId)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_RoomInviteCount(const char* username, zVUMXWebServicesDelegate* d) {
  Command(17, {Text("username", username)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_ContactsSync(uint32_t userId, const char* contacts, zVUMXWebServicesDelegate* d) {
  Command(18, {Number("userId", userId), Text("contacts", contacts)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_OnlineUserInfo(const char* username, const char* mphone, const char* email, zVUMXWebServicesDelegate* d) {
  Command(19, {Text("username", username), Text("mphone", mphone), Text("email", email)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_ContactsGet(uint32_t userId, zVUMXWebServicesDelegate* d) {
  Command(20, {Number("userId", userId)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserGet(uint32_t userId, zVUMXWebServicesDelegate* d) {
  Command(21, {Number("userId", userId)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_MPhoneInvitedRoom(const char* mphone, zVUMXWebServicesDelegate* d) {
  Command(22, {Text("mphone", mphone)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_JoinRoomGet(uint32_t userId, const char* mobiles, zVUMXWebServicesDelegate* d) {
  Command(23, {Number("userId", userId), Text("mobiles", mobiles)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_HostRoomGet(uint32_t userId, zVUMXWebServicesDelegate* d) {
  Command(24, {Number("userId", userId)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserVerifyCodeGet(const char* mphone, zVUMXWebServicesDelegate* d) {
  Command(25, {Text("mphone", mphone)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserRegisterRt(const char* email, const char* mphone, const char* password, zVUMXWebServicesDelegate* d) {
  Command(26, {Text("email", email), Text("mphone", mphone), Text("password", password)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_ContactsEdit(const char* name, const char* mphone, uint32_t userId, uint32_t id, const char* groups, zVUMXWebServicesDelegate* d) {
  // This is command 27, the one whose request text Command logs.
  Command(27, {Text("name", name), Text("mphone", mphone), Number("userId", userId), Number("id", id), Text("groups", groups)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_ContactsRemove(const char* ids, zVUMXWebServicesDelegate* d) {
  Command(28, {Text("ids", ids)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_RoomJoinVerifyRt(const char* roomKey, const char* roompass, zVUMXWebServicesDelegate* d) {
  Command(29, {Text("roomKey", roomKey), Text("roompass", roompass)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserSendDynamicpass(const char* username, zVUMXWebServicesDelegate* d) {
  Command(30, {Text("username", username)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserEditPassword(const char* username, const char* pass, zVUMXWebServicesDelegate* d) {
  Command(31, {Text("username", username), Text("pass", pass)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserFeeRecharge(const char* sid, const char* pass, uint32_t userId, zVUMXWebServicesDelegate* d) {
  Command(32, {Text("sid", sid), Text("pass", pass), Number("userId", userId)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_UserFeeRechargeGet(uint32_t userId, const char* startDate, const char* endDate, zVUMXWebServicesDelegate* d) {
  Command(33, {Number("userId", userId), Text("startDate", startDate), Text("endDate", endDate)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_ContactsGroupGet(uint32_t userId, zVUMXWebServicesDelegate* d) {
  Command(34, {Number("userId", userId)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_ContactsGroupEdit(uint32_t gid, uint32_t userId, const char* name, zVUMXWebServicesDelegate* d) {
  Command(35, {Number("gid", gid), Number("userId", userId), Text("name", name)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_ContactsGroupRemove(uint32_t gid, uint32_t isRemoveContact, zVUMXWebServicesDelegate* d) {
  Command(36, {Number("gid", gid), Number("isRemoveContact", isRemoveContact)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_ContactsGroups(uint32_t contactId, zVUMXWebServicesDelegate* d) {
  Command(37, {Number("contactId", contactId)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_GetUpdateURL(const char* oemKey, zVUMXWebServicesDelegate* d) {
  Command(38, {Text("oemKey", oemKey)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_OrgUserCanCallMeeting(uint32_t userId, zVUMXWebServicesDelegate* d) {
  Command(39, {Number("userId", userId)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_OrgUserGetDept(uint32_t userId, zVUMXWebServicesDelegate* d) {
  Command(40, {Number("userId", userId)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_OrgDeptGetUser(uint32_t deptId, uint32_t orgId, zVUMXWebServicesDelegate* d) {
  Command(41, {Number("deptId", deptId), Number("orgId", orgId)}, d);
}
void zVUMXWebServicesCommands::UMXWebServicesAPI_RoomGetLimits(uint32_t userId, uint32_t meetingHour, zVUMXWebServicesDelegate* d) {
  // Command 42 is the highest number these methods use.
  Command(42, {Number("userId", userId), Number("meetingHour", meetingHour)}, d);
}
// clang-format on
