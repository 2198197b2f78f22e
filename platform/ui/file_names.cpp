/*
 * Converts file names from Qt's strings and URLs to the bytes the system uses. ExactFileName first
 * demands that the whole path survive encoding and decoding, then looks up each part holding a
 * replacement character in its folder. LocalFileBytes decodes percent escapes straight to bytes.
 */
#include "platform/ui/file_names.h"

#include <dirent.h>

#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>

namespace {

// How many names in `folder` (bytes) the toolkit shows as `shown`, and whether `bytes` is one.
int NamesShownAs(const std::string& folder, const QString& shown, const std::string& bytes,
                 bool& found) {
  found = false;
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (QFile::decodeName(entry->d_name) != shown) continue;
    ++count;
    if (bytes == entry->d_name) found = true;
  }
  closedir(dir);
  return count;
}

}  // namespace

bool ExactFileName(const QString& path, std::string& bytes) {
  QByteArray encoded = QFile::encodeName(path);
  if (QFile::decodeName(encoded) != path) {
    errno = EILSEQ;
    return false;
  }
  // Only a part shown with a replacement character can stand for more than one name.
  std::string exact;
  const QStringList parts = path.split(QLatin1Char('/'));
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    std::string partBytes = QFile::encodeName(part).toStdString();
    if (part.contains(QChar::ReplacementCharacter)) {
      bool found = false;
      // Exactly one entry may read like this part, and it must have these very bytes. Two names
      // differing only in an invalid byte give 2, a lone invalid name gives 1 but is not found,
      // and an unreadable folder gives -1; all are refused.
      if (NamesShownAs(exact, part, partBytes, found) != 1 || !found) {
        errno = EILSEQ;
        return false;
      }
    }
    // `exact` is the folder of the next part: for "/a/b" it is empty, meaning the root, when "a"
    // is checked, and "/a" when "b" is.
    if (i > 0) exact += '/';
    exact += partBytes;
  }
  bytes = encoded.toStdString();
  return true;
}

std::string LocalFileBytes(const QUrl& url) {
  std::string path =
      QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
  QString host = url.host();
  // A remote host is kept in front, so host "nas" with path "/x" gives "//nas/x".
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
    path = "//" + host.toStdString() + path;
  return path;
}
