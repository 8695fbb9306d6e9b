// The other-mode channel under a new name, in a class.
#pragma once

#include <cstdint>

class OtherModeReader {
  static constexpr uint16_t kOtherModeCh = 43;
};
