/*
 * Reads the command line in two passes with one QCommandLineParser. answerHelpOrVersion parses raw
 * argv before any application object exists and ignores its errors, answering only --help or
 * --version. read then parses the application's remaining arguments and reports any error on
 * stderr.
 */
#include "app/AppCommandLine.h"

#include <QCoreApplication>

#include <cstdio>
#include <utility>

#include "av_com/comHelper/ZVVersion.h"

AppCommandLine::AppCommandLine(QString program, const QString& description) : program_(std::move(program)) {
  parser_.setApplicationDescription(description);
  parser_.addHelpOption();
  parser_.addVersionOption();
}

std::optional<int> AppCommandLine::answerHelpOrVersion(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // Errors here (Qt's own options among them) wait for read().
  (void)parser_.parse(arguments);
  const bool help = parser_.isSet(QStringLiteral("help"));
  // Neither option is set: nullopt tells the caller to go on and build its QApplication.
  if (!help && !parser_.isSet(QStringLiteral("version"))) return std::nullopt;
  if (help) {
    // The help text names the program after the application's arguments.
    QCoreApplication core(argc, argv);
    fputs(qPrintable(parser_.helpText()), stdout);
  } else {
    printf("%s %s\n", qPrintable(program_), kZVVersion);
  }
  fflush(stdout);
  return 0;
}

bool AppCommandLine::read(const QStringList& arguments) {
  if (parser_.parse(arguments)) return true;
  fprintf(stderr, "%s: %s\nTry '%s --help'.\n", qPrintable(program_), qPrintable(parser_.errorText()),
          qPrintable(program_));
  return false;
}
