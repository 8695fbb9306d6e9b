// The web login of a company user or a personal user and the loading of
// his lists, one request after the other, each on "200" of the one before:
// the login (command 5), the rooms to join (23), the rooms he hosts (24),
// then his contacts (20, personal) or his organisation's departments (40,
// company), built into the department tree.  The end is the main window's
// hand-over; any failure on the way ends the chain with the text of the
// login alert, so the window never waits for good.
//
// The answers come from a server the client cannot vouch for: each is read
// (JSON parsed, lists bounded, texts cleaned, the department tree built) on
// a worker thread, never on the GUI thread, and one that breaks a bound is
// refused as a whole rather than shown in part.
//
// No widgets: the login window drives it and shows what it reports.
//
// GUI thread: construct, start and destroy there; the reports come there
// too.  The web API must outlive the object.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/HandOver.h"

class IWebApi;

// The most entries a list answer (rooms, contacts with their members,
// departments) may carry: more is no user's list but a hostile or broken
// answer, refused before it costs the client memory and time.
inline constexpr qsizetype kWebListMaxEntries = 10000;
// The longest text a member may hold (a name, a subject): longer ones
// refuse the answer, as no window could show them.
inline constexpr qsizetype kWebTextMaxChars = 4096;

// What one answer of the chain gives, read off the GUI thread.
struct WebLoginAnswer {
  uint32_t code = 0;
  int cmd = 0;
  // "return" as text (the number 200 and the text "200" alike); empty
  // without one.
  std::string ret;
  // Why a "200" answer is not taken (for the log); null when it is.
  const char* refusal = nullptr;
  // The login: "loginInfo" and its whole "userId".
  QVariantMap loginInfo;
  int64_t userId = 0;
  QString mphone;  // of "loginInfo", found ignoring case
  // The rooms, the contacts or the department tree's top entries.
  QVariantList list;
};

class WebLoginFlow {
 public:
  // The alert's text, as a key of "codeLocalizedString".
  using Failed = std::function<void(const char* text)>;
  using Done = std::function<void(MainWindowHandover handover)>;

  WebLoginFlow(IWebApi& web, Failed failed, Done done);
  ~WebLoginFlow();
  WebLoginFlow(const WebLoginFlow&) = delete;
  WebLoginFlow& operator=(const WebLoginFlow&) = delete;

  // Sends the login; mode 0 company (loginName "company|user"), 1 personal.
  // A chain under way is dropped: its answers are not read.
  void start(int mode, const QString& loginName, const QString& password);
  bool running() const { return expected_ != 0; }

  // The alert's text for a login answer's "return" other than "200".
  static const char* loginErrorText(const std::string& ret);
  // Reads an answer of the chain (code as delivered, cmd its command, text
  // null without one) and writes its log line.  Any thread; pure but for
  // the log.
  static WebLoginAnswer readAnswer(uint32_t code, int cmd, const char* text);

 private:
  class Receiver;
  void onAnswer(WebLoginAnswer answer);
  void fail(const char* text);
  void send(int cmd);

  IWebApi& web_;
  Failed failed_;
  Done done_;
  int mode_ = 0;
  // The command whose answer comes next; 0 when no chain runs.
  int expected_ = 0;
  uint32_t userId_ = 0;
  QString mphone_;
  MainWindowHandover handover_;
  // One per chain, so a dropped chain's late answers go nowhere.
  std::unique_ptr<Receiver> receiver_;
};
