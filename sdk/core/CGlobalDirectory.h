// The SDK core's directory (DB calls over HTTP), its three lists (discussion
// groups, user-group memberships, gatekeepers), the gatekeeper and phone
// packets, the check of the DB-call address after a room is entered, and
// the hardware identifier of the login.
//
// Threads: TestDBCall is called on the dispatcher thread and hands the host
// tests to a worker of its own, joined by CGlobal_StopDBCallTest (logout
// and destroy).  The answer parsers run on the session timer thread (the
// HTTP request layer's callbacks).  The three lists are guarded by the
// session lock; packets are sent and notices raised after unlocking.
// CGlobal_GetHID runs on any thread.  VerifyBeforeLogin blocks its caller
// while its answers are read on the HTTP client's request thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sdk/core/CGlobalHttp.h"
#include "av_com/comHelper/ZVMutex.h"

struct CGlobal;
struct CGlobalGatekeeper;

inline constexpr uint32_t kCGlobalDBCallGroupList = 1006;
inline constexpr uint32_t kCGlobalDBCallUserList = 1007;
inline constexpr uint32_t kCGlobalDBCallGKList = 1008;
// Notices on the tutor forward's pseudo-channel after an answer was read.
inline constexpr uint32_t kCGlobalNoticeUserList = 1;
inline constexpr uint32_t kCGlobalNoticeGroupList = 2;
inline constexpr uint32_t kCGlobalCmdGKList = 0x2316122;

// The DB-call address test's worker and its waits.  The waits are short so
// a dead host does not hold the test long; tests shorten them further.
struct CGlobalDirectoryState {
  int32_t connect_timeout_ms = 3000;
  int32_t receive_timeout_ms = 5000;
  // How long VerifyBeforeLogin waits for each of its two answers.
  uint32_t verify_wait_ms = 60000;
  ZVMutex lock;
  std::jthread worker ZV_GUARDED_BY(lock);  // the running or finished host test
};

// ---- DB-call address ----

// Once per login: fills "CONST_SERVER" in, cuts the text at its last ";",
// and tries the hosts between the first and the last "|" on a worker; the
// first that answers becomes the status block's DB-call text.
void TestDBCall(CGlobal* global);
// Waits for a running host test to end (logout, destroy).  Not on the
// worker itself.
void CGlobal_StopDBCallTest(CGlobal* global);
// Waits for a running host test to try its hosts to the end (tests).
void CGlobal_WaitDBCallTest(CGlobal* global);

// ---- Requests (the facade of this client calls none of them) ----

// GET "<DB-call text>?verify_userid=%d&verify_password=%s&<parameters>",
// the password percent-encoded; never logged.
void CGlobal_DBCall(CGlobal* global, const char* parameters, uint32_t command, CGlobalHttpCallback callback,
                    void* user);
void CGlobal_DBCallRoom(CGlobal* global, uint32_t command, CGlobalHttpCallback callback, void* user);
void CGlobal_DBCallGetGroupList(CGlobal* global, CGlobalHttpCallback callback, void* user);
void CGlobal_DBCallGetUserList(CGlobal* global, CGlobalHttpCallback callback, void* user);
void CGlobal_DBCallGetGKList(CGlobal* global, CGlobalHttpCallback callback, void* user);

// ---- Answers (the text after "OVANTICENTERDBCALL") ----

int CGlobal_DBCallBack_GetGroupList(CGlobal* global, const char* text);
int CGlobal_DBCallBack_GetUserList(CGlobal* global, const char* text);
int CGlobal_DBCallBack_GetGKList(CGlobal* global, const char* text);
// Empties the group and user-group lists and says so on the tutor forward.
void CGlobal_ClearGroupLists(CGlobal* global);
// One notice on the tutor forward's pseudo-channel (0 without a forward).
int CGlobal_NotifyDBCall(CGlobal* global, uint32_t sub_command, uint32_t source_id, const uint8_t* data,
                         uint32_t length);

// ---- Gatekeepers ----

// 1 when a gatekeeper's online word is set.
int CGlobal_IsAnyGKOnline(CGlobal* global);
inline constexpr uint32_t kCGlobalCmdPhoneCall = 0x2312D01;
// Asks a gatekeeper to call a telephone into the room: the first online
// gatekeeper (with the given id unless it is 0).  1 when requested, else 0.
int CGlobal_PhoneInvite2(CGlobal* global, uint32_t gatekeeper_id, const char* phone, const char* name);
int CGlobal_PhoneInvite(CGlobal* global, const char* phone, const char* name);
// Sends the phone call packet through one gatekeeper (a copy of its entry).
void CGlobal_CallUserPhone(CGlobal* global, const CGlobalGatekeeper& gatekeeper, const char* phone, const char* name);

// ---- Verification before the login (nothing calls it in this client) ----

inline constexpr int kCGlobalVerifyOK = 0;
inline constexpr int kCGlobalVerifyNoAnswer = 2;  // no answer within the wait
inline constexpr int kCGlobalVerifyFailed = 3;    // the request failed
inline constexpr int kCGlobalVerifyRefused = 4;   // refused, or an answer without its markers
// A two-step check of the parameter block's user name and password against
// a web service: the address (its first "CONST_SRV_IP" filled in with the
// master's address) names the page and web service addresses, the page
// then judges the user.  Names and passwords travel as percent-encoded
// Base64 and are never logged.  One of the four results above.
int VerifyBeforeLogin(CGlobal* global, const char* address);
// What one step's answer (as far as it has come) says: for step 0 the page
// and web service addresses between the "#####" markers, for step 1 the
// decimal number there, whose low byte accepts the user.
struct CGlobalVerifyAnswer {
  int result = kCGlobalVerifyRefused;
  std::string page;     // step 0
  std::string service;  // step 0
};
CGlobalVerifyAnswer CGlobal_ReadVerifyAnswer(int step, std::string_view answer);

// ---- Hardware identifier ----

// One network interface as the identifier reads it.
struct CGlobalNetInterface {
  std::string name;
  bool loopback = false;
  uint8_t mac[6] = {};
};
// The identifier from a list of interfaces: "eth0", "en0", "eth1", "en1" ...
// "en9" first, then the first other non-loopback interface; interfaces
// with an all-zero MAC are skipped.  The MAC read as a big-endian 48-bit
// number; 0 when none fits.
uint64_t CGlobal_HIDFromInterfaces(std::span<const CGlobalNetInterface> interfaces);
// The machine's interfaces (getifaddrs, link-layer entries).
std::vector<CGlobalNetInterface> CGlobal_ListNetInterfaces();
uint64_t CGlobal_GetHID();
