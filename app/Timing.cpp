/*
 * One Timing, made at first call with its member defaults; tests change it in place.
 */
#include "app/Timing.h"

Timing& Timing::current() {
  static Timing timing;
  return timing;
}
