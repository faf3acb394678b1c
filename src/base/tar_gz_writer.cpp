/*
 * Writes a gzip-compressed ustar archive. Each member gets a 512-byte header built in a zeroed
 * block, then its bytes, then zeros up to the next block. Finish adds two zero blocks, pads the
 * tar stream to a 10240-byte record and closes the gzip stream. All output goes through Write,
 * which counts the uncompressed bytes in written_ for that final padding. On a failure, error_ and
 * errno_ say why and the call returns false.
 */
#include "base/tar_gz_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace cal {

namespace {

constexpr qint64 kBlock = 512;
// tar's own record of 20 blocks: some readers expect the archive to end on one.
constexpr qint64 kRecord = 20 * kBlock;
// Pieces of 64 KiB keep each gzwrite length within its unsigned int and bound the read buffer.
constexpr qint64 kPiece = 64 * 1024;
// Eleven octal digits: the largest member a ustar header can name.
constexpr qint64 kLargest = (qint64{1} << 33) - 1;

// A ustar header's fields, by their offset and width.
struct Field {
  int offset;
  int width;
};
constexpr Field kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12}, kMtime{136, 12},
    kChecksum{148, 8}, kType{156, 1}, kMagic{257, 6}, kVersion{263, 2}, kPrefix{345, 155};

// Fills from the right, three bits per digit: kSize (width 12) with 1000 gets "00000001750"
// followed by a NUL.
void Octal(std::array<char, kBlock>& header, Field field, qint64 value) {
  // width - 1 digits and the NUL that ends them.
  char* digits = header.data() + field.offset;
  for (int i = field.width - 2; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  digits[field.width - 1] = '\0';
}

// The name in the header's name field alone, or split at a '/' between prefix and name.
bool SplitName(const QByteArray& utf8, QByteArray* prefix, QByteArray* name) {
  if (utf8.isEmpty()) return false;
  if (utf8.size() <= kName.width) {
    prefix->clear();
    *name = utf8;
    return true;
  }
  // Tries slashes from the right, where the name part is shortest. A 180-byte path with slashes at
  // 170 and 120 skips 170 (prefix over 155) and splits at 120, leaving a 59-byte name.
  for (qsizetype slash = utf8.lastIndexOf('/'); slash > 0; slash = utf8.lastIndexOf('/', slash - 1)) {
    if (utf8.size() - slash - 1 > kName.width) return false;  // and every split further left is longer
    if (slash <= kPrefix.width && slash + 1 < utf8.size()) {
      *prefix = utf8.left(slash);
      *name = utf8.mid(slash + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

TarGzWriter::TarGzWriter(int fd) {
  // The duplicate is what gzclose closes, so the caller's fd stays open; it is closed here when
  // gzdopen fails.
  const int copy = ::dup(fd);
  if (copy >= 0) gz_ = gzdopen(copy, "wb");
  if (gz_ == nullptr) {
    errno_ = errno;
    error_ = QStringLiteral("the compressed stream cannot be opened (%1)")
                 .arg(QString::fromLocal8Bit(std::strerror(errno_)));
    if (copy >= 0) ::close(copy);
    return;
  }
  gzbuffer(gz_, 128 * 1024);
}

TarGzWriter::~TarGzWriter() {
  if (gz_ != nullptr) gzclose(gz_);
}

bool TarGzWriter::NameFits(const QString& name) {
  QByteArray prefix;
  QByteArray rest;
  return SplitName(name.toUtf8(), &prefix, &rest);
}

bool TarGzWriter::Fail(const QString& what) {
  errno_ = errno;
  int code = Z_OK;
  const char* said = gz_ != nullptr ? gzerror(gz_, &code) : nullptr;
  // errno is kept only when zlib says the failure was a system error.
  if (code != Z_ERRNO) errno_ = 0;
  const QString cause = code == Z_ERRNO                    ? QString::fromLocal8Bit(std::strerror(errno_))
                        : said != nullptr && *said != '\0' ? QString::fromUtf8(said)
                                                           : QStringLiteral("the compressed stream failed");
  error_ = QStringLiteral("%1 (%2)").arg(what, cause);
  return false;
}

bool TarGzWriter::Write(const char* bytes, qint64 size) {
  if (gz_ == nullptr) return false;
  while (size > 0) {
    const auto piece = static_cast<unsigned>(std::min(size, kPiece));
    // Cleared so a failure reports this write's errno, not an older one.
    errno = 0;
    if (gzwrite(gz_, bytes, piece) != static_cast<int>(piece))
      return Fail(QStringLiteral("the archive could not be written"));
    bytes += piece;
    size -= piece;
    written_ += piece;
  }
  return true;
}

bool TarGzWriter::Pad(qint64 size) {
  static constexpr std::array<char, kRecord> kZeros{};
  // A 1000-byte member needs 24 zeros; a multiple of 512 needs none.
  const qint64 rest = (kBlock - size % kBlock) % kBlock;
  return Write(kZeros.data(), rest);
}

bool TarGzWriter::Header(const QString& name, qint64 size, const QDateTime& modified) {
  QByteArray prefix;
  QByteArray short_name;
  if (!SplitName(name.toUtf8(), &prefix, &short_name)) {
    error_ = QStringLiteral("the name %1 is too long for the archive").arg(name);
    errno_ = 0;
    return false;
  }
  // Checked before anything is written, so a refused member adds no bytes.
  if (size > kLargest) {
    error_ = QStringLiteral("%1 is too large for the archive (%2 bytes)").arg(name).arg(size);
    errno_ = 0;
    return false;
  }
  std::array<char, kBlock> header{};
  std::memcpy(header.data() + kName.offset, short_name.constData(), static_cast<size_t>(short_name.size()));
  std::memcpy(header.data() + kPrefix.offset, prefix.constData(), static_cast<size_t>(prefix.size()));
  Octal(header, kMode, 0644);
  Octal(header, kUid, 0);
  Octal(header, kGid, 0);
  Octal(header, kSize, size);
  // Invalid or pre-1970 times are stored as 0.
  Octal(header, kMtime, std::clamp<qint64>(modified.isValid() ? modified.toSecsSinceEpoch() : 0, 0, kLargest));
  header[kType.offset] = '0';
  std::memcpy(header.data() + kMagic.offset, "ustar", 6);  // with its NUL
  std::memcpy(header.data() + kVersion.offset, "00", 2);
  // The checksum counts its own field as blanks.
  std::memset(header.data() + kChecksum.offset, ' ', kChecksum.width);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  Octal(header, {kChecksum.offset, 7}, sum);  // six digits, NUL, and a blank left
  return Write(header.data(), kBlock);
}

bool TarGzWriter::Add(const QString& name, const QByteArray& bytes, const QDateTime& modified) {
  // Stops at the first step that fails, leaving that step's error.
  return Header(name, bytes.size(), modified) && Write(bytes.constData(), bytes.size()) && Pad(bytes.size());
}

bool TarGzWriter::Add(const QString& name, QIODevice& source, qint64 size, const QDateTime& modified,
                      qint64* short_by) {
  if (!Header(name, size, modified)) return false;
  QByteArray piece(static_cast<qsizetype>(kPiece), '\0');
  qint64 left = size;
  while (left > 0) {
    const qint64 read = source.read(piece.data(), std::min(left, kPiece));
    // A read error and the end of the data both stop the copying early.
    if (read <= 0) break;
    if (!Write(piece.constData(), read)) return false;
    left -= read;
  }
  if (short_by != nullptr) *short_by = left;
  // The shortfall is filled with zeros so the member matches the size in its header and the next
  // header starts on a block boundary.
  piece.fill('\0');
  while (left > 0) {
    const qint64 zeros = std::min(left, kPiece);
    if (!Write(piece.constData(), zeros)) return false;
    left -= zeros;
  }
  return Pad(size);
}

bool TarGzWriter::Finish() {
  static constexpr std::array<char, 2 * kBlock> kEnd{};
  if (!Write(kEnd.data(), kEnd.size())) return false;
  // Example: one 1000-byte member gives 512 + 1000 + 24 + 1024 = 2560 bytes, so 7680 zeros end the
  // record.
  const qint64 record_rest = (kRecord - written_ % kRecord) % kRecord;
  QByteArray zeros(static_cast<qsizetype>(record_rest), '\0');
  if (!Write(zeros.constData(), record_rest)) return false;
  errno = 0;
  const int closed = gzclose(gz_);
  // Cleared whatever gzclose returns, so the destructor does not close it again and later writes
  // return false.
  gz_ = nullptr;
  if (closed == Z_OK) return true;
  errno_ = closed == Z_ERRNO ? errno : 0;
  error_ = QStringLiteral("the archive could not be ended (%1)")
               .arg(errno_ != 0 ? QString::fromLocal8Bit(std::strerror(errno_))
                                : QStringLiteral("zlib error %1").arg(closed));
  return false;
}

}  // namespace cal
