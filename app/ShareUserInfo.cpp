/*
 * One instance, made at first call; the private constructor forbids others.
 */
#include "app/ShareUserInfo.h"

ShareUserInfo& ShareUserInfo::sharedManager() {
  static ShareUserInfo info;
  return info;
}
