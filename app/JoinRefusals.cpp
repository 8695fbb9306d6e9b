#include "app/JoinRefusals.h"

#include <iterator>

#include "sdk/core/CGlobalNames.h"

namespace {

// By the session's result code.  22 to 25 are the answers of a peer
// endpoint (busy, ringing, refused, both mini-MCUs), so 21 is the room
// limit and 22 "busy".
constexpr const char* kRefusals[] = {
    nullptr,
    "Incorrect username or password",
    "The user has logged",
    "Wrong Version",
    "Username already exist for dynamic join server",
    "Hardware number Error",
    "The number of users has reached the upper limit of the server",
    "Can not login current time",
    "Subserver Error",
    "Wrong Password",
    "Had been kick out",
    "Meetingroom can not be used",
    "Low Version",
    "Read DB error",
    "Meetingroom Error",
    "User already Online",
    "Write DB error",
    "You can not use this APP",
    "Not enough Balance",
    "Illegal Code",
    "Max Users",
    "Max Rooms",
    "busy",
    "ring",
    "reject",
    "maybe two side all set be",
};

}  // namespace

const char* ZVApp_RefusalKey(int32_t code) {
  if (code > 0 && code < static_cast<int32_t>(std::size(kRefusals))) return kRefusals[code];
  if (code == kZVAppCannotLink) return "Can not link server";
  if (code == kCGlobalLoginNameTooLong) return "The name is too long for this server";
  return nullptr;
}
