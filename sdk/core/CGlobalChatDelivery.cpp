/*
 * Tracks the fate of the user's numbered chat lines. Sent numbers a line and queues it in
 * pending_; a receipt from the server or a lost link takes it out again. Until the session has
 * seen a receipt, lines sent before the link's last sign of life are settled silently by
 * SettleByLife. SendLine, OnServerNotice and OnLinkLost pair these steps with the link and tell
 * the facade each notice.
 */
#include "sdk/core/CGlobalChatDelivery.h"

#include <cstring>
#include <mutex>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/ZVChatWire.h"
#include "av_com/protocol/ZVSessionCommands.h"

namespace {

// Whether tick a comes after tick b (32-bit ticks wrap).
bool After(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace

uint32_t CGlobalChatDelivery::Sent(uint32_t now, uint32_t last_alive, std::vector<CGlobalChatLineNotice>* given_up) {
  std::scoped_lock lock(lock_);
  // Settling first means lines the link already outlived never count against the cap below.
  if (!receipts_seen_) SettleByLife(last_alive);
  // The oldest lines are given up, not dropped silently, so the caller can tell each one.
  while (pending_.size() >= kCGlobalChatPendingMax) {
    if (given_up != nullptr) given_up->push_back({pending_.front().number, CGlobalChatFate::kNotDelivered});
    pending_.pop_front();
  }
  const uint32_t number = next_;
  // Never 0, which asks for no receipt.
  next_ = next_ == UINT32_MAX ? 1 : next_ + 1;
  pending_.push_back({number, now});
  return number;
}

CGlobalChatLineNotice CGlobalChatDelivery::Unsent(uint32_t line) {
  std::scoped_lock lock(lock_);
  // A line that never went out waits for no receipt.
  std::erase_if(pending_, [line](const Line& l) { return l.number == line; });
  return {line, CGlobalChatFate::kNotDelivered};
}

std::optional<CGlobalChatLineNotice> CGlobalChatDelivery::Receipt(uint32_t line, uint8_t result) {
  std::scoped_lock lock(lock_);
  receipts_seen_ = true;
  // Any receipt proves the server gives them, which turns settling by link life off from now on.
  const bool waiting = std::erase_if(pending_, [line](const Line& l) { return l.number == line; }) > 0;
  switch (static_cast<ZVChatResult>(result)) {
    case ZVChatResult::kRelayed:
      return std::nullopt;
    case ZVChatResult::kKept:
      // A kept receipt is told only while its line still waits; a second one for the same line
      // says nothing.
      if (!waiting) return std::nullopt;
      return CGlobalChatLineNotice{line, CGlobalChatFate::kKept};
    case ZVChatResult::kNotDelivered:
      break;
    default:
      return std::nullopt;
  }
  // Also for a line whose first receipt said it was kept: the member it
  // waited for lost his place.  Only numbers this object gave count.
  const bool numbered = line != 0 && After(next_, line);
  if (!waiting && !numbered) return std::nullopt;
  return CGlobalChatLineNotice{line, CGlobalChatFate::kRefused};
}

std::vector<CGlobalChatLineNotice> CGlobalChatDelivery::LinkLost(uint32_t last_alive) {
  std::scoped_lock lock(lock_);
  // Once settled, every line still waiting went out after the link's last sign of life, so none
  // reached the room.
  if (!receipts_seen_) SettleByLife(last_alive);
  std::vector<CGlobalChatLineNotice> lost;
  lost.reserve(pending_.size());
  for (const Line& l : pending_) lost.push_back({l.number, CGlobalChatFate::kNotDelivered});
  pending_.clear();
  return lost;
}

void CGlobalChatDelivery::RoomEntered() {
  std::scoped_lock lock(lock_);
  receipts_seen_ = false;
}

size_t CGlobalChatDelivery::Pending() const {
  std::scoped_lock lock(lock_);
  return pending_.size();
}

bool CGlobalChatDelivery::ReceiptsSeen() const {
  std::scoped_lock lock(lock_);
  return receipts_seen_;
}

void CGlobalChatDelivery::SettleByLife(uint32_t last_alive) {
  // The link spoke after these went out: with a server that gives no
  // receipts, that is all there is to know of them.
  while (!pending_.empty() && After(last_alive, pending_.front().sent_at)) pending_.pop_front();
}

// ---------------------------------------------------------------- the session's lines

namespace {

void Tell(CGlobalChatLink& link, CGlobalChatLineNotice notice) {
  const char* fate = notice.fate == CGlobalChatFate::kKept      ? "kept for a member whose link is down"
                     : notice.fate == CGlobalChatFate::kRefused ? "refused by the server"
                                                                : "not delivered";
  ZVLog_Printf(0, "Chat line %u: %s", notice.line, fate);
  // The notice goes to the facade by address with its size; the notice is a local copy.
  link.Raise(kCGlobalEventChatLine, &notice, static_cast<uint32_t>(sizeof notice));
}

}  // namespace

uint32_t CGlobalChatDelivery::SendLine(CGlobalChatLink& link, uint8_t to_group, uint32_t id, const char* text) {
  std::vector<CGlobalChatLineNotice> given_up;
  // Numbered before it goes: its receipt may come back at once.
  const uint32_t line = Sent(ZVGetTickCount_C(), link.LastAlive(), &given_up);
  for (const CGlobalChatLineNotice& n : given_up) Tell(link, n);
  // A line the link refused is removed from pending_ and told at once rather than waiting for a
  // loss.
  if (!link.Send(to_group, id, text, line)) Tell(link, Unsent(line));
  return line;
}

void CGlobalChatDelivery::OnServerNotice(CGlobalChatLink& link, uint32_t sub_code, const uint8_t* data,
                                         uint32_t length) {
  // A receipt that fails to parse is logged and dropped, so its line stays pending.
  if (sub_code == kZVMultiChatReceipt) {
    const std::optional<ZVChatReceipt> receipt = ZVChat_ReadReceipt(data, length);
    if (!receipt) {
      ZVLog_Printf(0, "Chat receipt of %u bytes dropped", length);
      return;
    }
    if (const std::optional<CGlobalChatLineNotice> notice =
            Receipt(receipt->line, static_cast<uint8_t>(receipt->result))) {
      Tell(link, *notice);
    }
  } else if (sub_code == kZVMultiChatMissed) {
    const std::optional<uint32_t> missed = ZVChat_ReadMissed(data, length);
    if (!missed) {
      ZVLog_Printf(0, "Missed chat lines notice of %u bytes dropped", length);
      return;
    }
    ZVLog_Printf(0, "Chat lines meant for me that the server could not keep: %u", *missed);
    uint32_t count = *missed;
    // The count is copied into a local because Raise takes a non-const pointer.
    link.Raise(kCGlobalEventChatMissed, &count, static_cast<uint32_t>(sizeof count));
  }
}

void CGlobalChatDelivery::OnLinkLost(CGlobalChatLink& link) {
  // Notices come oldest first, in the order the lines were sent.
  for (const CGlobalChatLineNotice& n : LinkLost(link.LastAlive())) Tell(link, n);
}
