// The process-wide user state: the signed-in user's id, the English image
// flag and whether the user signed in as a company member or a personal
// user.  The login window fills it, the main window, meeting creation and
// the account windows read it.  Nothing clears it: a user switch overwrites
// the values at the next login.
//
// sharedManager: any thread (made once).  The fields: GUI thread only (web
// answers reach the windows on the GUI thread through WebAnswerRouter).
#pragma once

#include <cstdint>

#include <QVariantList>

class ShareUserInfo {
 public:
  static ShareUserInfo& sharedManager();

  // The user id of the last web login ("userId" of "loginInfo"); 0 before.
  int64_t userIdNum = 0;
  // Kept for the windows' use; nothing sets or reads it yet.
  QVariantList ary;
  // Set when the texts are not Chinese: the windows show the English images.
  bool ENG = false;
  // 1 company member, 0 personal user (set by the login window's modes).
  uint8_t ComOrPer = 0;

 private:
  ShareUserInfo() = default;
};
