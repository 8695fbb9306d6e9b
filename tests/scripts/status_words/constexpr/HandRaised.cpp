// A member's hand-up bit named again, in a unit's own namespace.
#include <cstdint>

namespace {
constexpr uint32_t kHandRaised = 0x20;
}  // namespace
