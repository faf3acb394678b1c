#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>

typedef struct gzFile_s* gzFile;

namespace cal {

// A .tar.gz written a member at a time onto an open file: ustar headers, each member's
// bytes padded to 512, the two zero blocks at the end, all through zlib's gzip stream. A
// member is read in pieces, so a day's trace is never held in memory whole.
class TarGzWriter {
 public:
  // Writes onto `fd`, which stays the caller's (the stream has a duplicate of its own).
  explicit TarGzWriter(int fd);
  ~TarGzWriter();
  TarGzWriter(const TarGzWriter&) = delete;
  TarGzWriter& operator=(const TarGzWriter&) = delete;

  // Whether `name` (UTF-8, '/' between folders) fits a ustar header.
  static bool NameFits(const QString& name);

  bool Add(const QString& name, const QByteArray& bytes, const QDateTime& modified);
  // A member of `size` bytes read from `source`; a source that ends sooner (a file cut
  // meanwhile) is padded with zero bytes and *short_by says how many.
  bool Add(const QString& name, QIODevice& source, qint64 size, const QDateTime& modified, qint64* short_by = nullptr);
  // Ends the archive and the gzip stream; everything is in the file once this is true.
  bool Finish();

  // Why the last call failed, and its errno (0 when it had none).
  const QString& error() const { return error_; }
  int error_number() const { return errno_; }

 private:
  bool Header(const QString& name, qint64 size, const QDateTime& modified);
  bool Write(const char* bytes, qint64 size);
  bool Pad(qint64 size);  // zeros up to the next 512
  bool Fail(const QString& what);

  gzFile gz_ = nullptr;
  qint64 written_ = 0;  // of the tar stream, before compression
  QString error_;
  int errno_ = 0;
};

}  // namespace cal
