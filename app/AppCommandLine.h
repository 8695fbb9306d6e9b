// The desktop programs' command lines (zvmeeting, and the driver that starts
// the application as zvmeeting does), read with QCommandLineParser.
//
// --help and --version must work where there is no display (a packager's
// build, a man-page generator, a terminal without X): a QApplication would
// abort there.  So the options are read twice: first from argv before any
// application object exists, only to answer --help or --version and end;
// then, once the QApplication has taken out Qt's own options (-platform,
// -style, ...), for real, where an unknown option is an error.
//
// Main thread only.
#pragma once

#include <QCommandLineParser>
#include <QString>

#include <optional>

class AppCommandLine {
 public:
  // program: the name shown by --version; description: the first lines of
  // --help.  Add the program's own options to parser() before reading.
  AppCommandLine(QString program, const QString& description);

  QCommandLineParser& parser() { return parser_; }

  // Before the QApplication: the exit code 0 after printing the help text
  // or the version on stdout; nothing when neither was asked.  Makes only a
  // QCoreApplication (no display) and only when it answers.
  std::optional<int> answerHelpOrVersion(int argc, char** argv);

  // After the QApplication: reads its arguments; false, with the reason and
  // a pointer to --help on stderr, for an unknown option or a missing value.
  bool read(const QStringList& arguments);

 private:
  QString program_;
  QCommandLineParser parser_;
};
