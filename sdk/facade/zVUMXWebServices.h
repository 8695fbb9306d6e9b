// The web API's object face: one method per web API command, each composing
// a request text and handing it with its delegate to the SDK core, and the
// delegate base through which answers come back.
//
// Threads: the methods may be called on any thread (the main thread, or
// the session timer thread from inside a callback).  Answers arrive on the
// session timer thread, with the timer's lock held: a delegate reads the
// answer there and moves work for windows to their own thread itself; it
// must never wait for a thread that may start a request.
//
// Before a call: the core record is set (constructor or SetGlobal); without
// one a method logs "Error, Not init SDK!!" and does nothing.  A delegate
// that can be destroyed while its requests are pending calls StopAnswers()
// in its destructor; from then on its answers are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct CGlobal;

// Receives web API answers.  Registers itself when made; answers for a
// delegate that is gone are dropped (one log line), never delivered.
class zVUMXWebServicesDelegate {
 public:
  zVUMXWebServicesDelegate();
  virtual ~zVUMXWebServicesDelegate();
  zVUMXWebServicesDelegate(const zVUMXWebServicesDelegate&) = delete;
  zVUMXWebServicesDelegate& operator=(const zVUMXWebServicesDelegate&) = delete;

  // code 0 success, 4294967295 failure; cmd the command number (0 on
  // failure, -131075 for a raw signed request); data the answer text or
  // null, valid only during the call.
  virtual void UMXWebServicesCallback(uint32_t code, int cmd, const char* data) = 0;

  // Ends delivery to this delegate; waits for a delivery running on
  // another thread.  Idempotent; the base destructor calls it too, but a
  // subclass must call it before its own members go.
  void StopAnswers();

  // The delivery key handed to the core with each request.
  uint64_t Ticket() const { return ticket_; }

 private:
  uint64_t ticket_;
};

// The web API commands by name: each composes its arguments and hands
// them to Command, which the SDK object sends and a test stand-in records.
class zVUMXWebServicesCommands {
 public:
  virtual ~zVUMXWebServicesCommands() = default;

  // The commands, one each (ids and ints always written, texts only when
  // not empty).
  void UMXWebServicesAPI_RoomInvite(uint32_t roomId, uint32_t userId, const char* attendees,
                                    zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserRegister(const char* email, const char* mphone, const char* password,
                                      zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserFastRegister(const char* mphone, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserIsRegister(const char* username, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserSendRegPass(const char* mphone, const char* password, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserLogin(const char* username, const char* password, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserRegLogin(const char* username, const char* password, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_RoomJoinVerify(uint32_t roomId, const char* roompass, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_RoomGet(uint32_t userId, uint32_t type, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_RoomCreate(uint32_t userId, const char* name, const char* startTime, const char* endTime,
                                    uint32_t type, uint32_t std, uint32_t ucount, const char* subject,
                                    const char* invites, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_RoomCreateFee(uint32_t userId, uint32_t type, uint32_t std, uint32_t ucount,
                                       zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_RoomEdit(uint32_t userId, const char* name, const char* startTime, const char* endTime,
                                  uint32_t roomId, uint32_t courseId, const char* subject, const char* invites,
                                  zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_RoomRemove(uint32_t userId, uint32_t courseId, const char* reason,
                                    zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserEdit(uint32_t userId, const char* nickname, const char* email, const char* mphone,
                                  const char* password, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_RoomEditInfo(uint32_t userId, const char* roompass, const char* message, const char* name,
                                      zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_RoomExistsCourse(uint32_t userId, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserAccountBalance(uint32_t userId, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_RoomInviteCount(const char* username, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_ContactsSync(uint32_t userId, const char* contacts, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_OnlineUserInfo(const char* username, const char* mphone, const char* email,
                                        zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_ContactsGet(uint32_t userId, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserGet(uint32_t userId, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_MPhoneInvitedRoom(const char* mphone, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_JoinRoomGet(uint32_t userId, const char* mobiles, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_HostRoomGet(uint32_t userId, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserVerifyCodeGet(const char* mphone, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserRegisterRt(const char* email, const char* mphone, const char* password,
                                        zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_ContactsEdit(const char* name, const char* mphone, uint32_t userId, uint32_t id,
                                      const char* groups, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_ContactsRemove(const char* ids, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_RoomJoinVerifyRt(const char* roomKey, const char* roompass, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserSendDynamicpass(const char* username, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserEditPassword(const char* username, const char* pass, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserFeeRecharge(const char* sid, const char* pass, uint32_t userId,
                                         zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_UserFeeRechargeGet(uint32_t userId, const char* startDate, const char* endDate,
                                            zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_ContactsGroupGet(uint32_t userId, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_ContactsGroupEdit(uint32_t gid, uint32_t userId, const char* name,
                                           zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_ContactsGroupRemove(uint32_t gid, uint32_t isRemoveContact, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_ContactsGroups(uint32_t contactId, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_GetUpdateURL(const char* oemKey, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_OrgUserCanCallMeeting(uint32_t userId, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_OrgUserGetDept(uint32_t userId, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_OrgDeptGetUser(uint32_t deptId, uint32_t orgId, zVUMXWebServicesDelegate* d);
  void UMXWebServicesAPI_RoomGetLimits(uint32_t userId, uint32_t meetingHour, zVUMXWebServicesDelegate* d);

  // One argument of a command: a text (written when not empty) or a number
  // (always written).
  struct Arg {
    const char* key;
    const char* text = nullptr;
    uint32_t number = 0;
    bool is_number = false;
  };
  static Arg Text(const char* key, const char* text) { return {key, text, 0, false}; }
  static Arg Number(const char* key, uint32_t number) { return {key, nullptr, number, true}; }

  // The request text of a command; false (nothing composed) when a value
  // cannot be carried: both quote kinds, or a lone "&" or quote.
  static bool ComposeRequest(int number, const std::vector<Arg>& args, std::string* text);

  // Sends one command: composes its request text and hands it on; a
  // request that cannot be composed fails as a request no address answered.
  virtual void Command(int number, const std::vector<Arg>& args, zVUMXWebServicesDelegate* d) = 0;
};

class zVUMXWebServices : public zVUMXWebServicesCommands {
 public:
  zVUMXWebServices() = default;
  explicit zVUMXWebServices(CGlobal* global) : m_pGlobal(global) {}
  ~zVUMXWebServices() override = default;
  void SetGlobal(CGlobal* global) { m_pGlobal.store(global); }
  CGlobal* Global() const { return m_pGlobal.load(); }

  // A request text of the form "cmd=N&name=value..." as the core reads it.
  void UMXWebServicesAPI(const std::string& text, zVUMXWebServicesDelegate* delegate);
  // The address list "api0=...&api1=...".
  void UMXWebServicesAPI_SetApiUrl(const std::string& list);

  void Command(int number, const std::vector<Arg>& args, zVUMXWebServicesDelegate* d) override;

 private:
  std::atomic<CGlobal*> m_pGlobal{nullptr};
};

// The core's completion callback of every facade request (user: the
// delegate's ticket).
void OnUMXWebServicesCB(uint32_t code, const char* text, uint32_t number, void* user);
