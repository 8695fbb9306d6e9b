// The web login of a company user or a personal user and the loading of
// his lists, one request after the other, each on "200" of the one before:
// the login (command 5), the rooms to join (23), the rooms he hosts (24),
// then his contacts (20, personal) or his organisation's departments (40,
// company), built into the department tree.  The end is the main window's
// hand-over; any failure on the way ends the chain with the text of the
// login alert, so the window never waits for good.
//
// No widgets: the login window drives it and shows what it reports.
//
// GUI thread: construct, start and destroy there; the reports come there
// too (the answers reach it through a WebAnswerRouter).  The web API must
// outlive the object.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/WindowFactory.h"

class IWebApi;
class WebAnswerRouter;
class ZVUMXAnswer;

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

 private:
  void onAnswer(uint32_t code, int cmd, const ZVUMXAnswer& answer);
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
  std::unique_ptr<WebAnswerRouter> router_;
};
