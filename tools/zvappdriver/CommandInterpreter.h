// The script's commands, each done as a user would do it and answered by
// one line: "ok <verb> [details]" or "error <verb>: <reason>".  A command
// that fails leaves the driver ready for the next.  A password given in a
// command never shows in an answer or a log line; nor does typed text.
//
// GUI thread only, inside the application's run (the windows and the
// application context exist).
#pragma once

#include <QString>

#include "tools/zvappdriver/StallWatcher.h"

class CommandInterpreter {
 public:
  // Does one line of the script (empty lines and "#" comments are skipped).
  void Run(const QString& line);
  // After "quit": no further command is done.
  bool QuitRequested() const { return quit_; }

 private:
  void Login(const QString& args);
  void Join(const QString& args);
  void Click(const QString& verb, const QString& args);
  void Type(const QString& args);
  void Key(const QString& args);
  void Row(const QString& args);
  void RightRow(const QString& args);
  void Menu(const QString& args);
  void Mode(const QString& args);
  void Close(const QString& args);
  void Grab(const QString& args);
  void Drag(const QString& args);
  void Strokes();
  void Item(const QString& args);
  void Items(const QString& args);
  void WhiteboardText(const QString& args);
  void Texts();
  void Pixel(const QString& args);
  void State(const QString& args);
  // "text <window>/<widget>": the text a label, button or line edit shows.
  void Text(const QString& args);
  // "enabled <window>/<widget>": whether a user can use the control now,
  // "1" or "0", without waiting for it.
  void Enabled(const QString& args);
  // "focus <window>": the control the window's keys go to, as
  // "<window>/<objectName>" ("<window>/" for none).
  void Focus(const QString& args);
  // "press <window> <key name>": one key to that control, as a user presses
  // it with the window in front (Tab, Backtab, Return, Escape ...).
  void Press(const QString& args);
  // "write <window> <text>": text typed into that control.
  void Write(const QString& args);
  void Remember(const QString& args);
  // The GUI thread does nothing else for the given ms.
  void Hold(const QString& args);
  static constexpr int kMaxHoldMs = 5000;
  void Quit();

  bool quit_ = false;
  StallWatcher stall_;
};
