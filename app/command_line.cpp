#include "app/command_line.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

std::vector<std::string> CommandLineFiles() {
  std::vector<std::string> files;
  if (!QCoreApplication::instance()) return files;
  QStringList arguments = QCoreApplication::arguments();
  // A relative name counts from the folder the program was started in, as a dropped file
  // always arrives with its full path.
  for (qsizetype i = 1; i < arguments.size(); ++i)
    files.push_back(QFileInfo(arguments[i]).absoluteFilePath().toStdString());
  return files;
}
