#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <functional>

namespace cal {

// A file the station keeps (a report, a backup, the journal of the unit in work) must
// survive a power cut whole or not at all: its bytes reach the disk before it takes its
// name, and its folder after, or the rename itself may be lost with the power.

// Writes `bytes` through `file` (not yet open), syncs it, puts it in its place and syncs
// its folder. Empty once it is there; otherwise why, in words (for a full disk, how much
// room it lacks), and nothing of the new file is left behind.
QString WriteDurably(QSaveFile& file, const QByteArray& bytes);
// The same for a file too large to hold in memory: `write` fills the open file through its
// descriptor and returns why it could not (empty once all is written), with the errno of
// that failure in *error (0 when it had none).
QString WriteDurably(QSaveFile& file, const std::function<QString(int fd, int* error)>& write);
// Syncs a whole file written by another writer (a copy made by the records engine) before
// it is renamed into its place. Empty on success, otherwise why.
QString SyncFile(const QString& path);
// Syncs the folder that holds `path`, after a rename into it. Empty on success, otherwise why.
QString SyncFolderOf(const QString& path);

// Makes `folder` (and the folders above it that are missing), each synced into the one that
// holds it. Empty when it exists, otherwise why it cannot be made.
QString MakeFolderDurably(const QString& folder);

// Why a write into the folder of `path` failed with `error` (an errno) when the cause was
// a lack of room: the disk is full (ENOSPC), or the file would pass the largest size this
// process may write (EFBIG); `bytes` is the size of what was being written. Says how much
// more room is needed and where. Empty for any other error.
QString NoRoom(int error, const QString& path, qint64 bytes);

}  // namespace cal
