#pragma once

#include <QByteArray>
#include <QString>

namespace tavelin::FileIntegrity {

// Size of the one reused read buffer of a streamed hash.
inline constexpr qint64 hashBlockSize = 4 * 1024 * 1024;

// SHA-256 of bytes in memory, 64 lower-case hex digits.
QString sha256Hex(const QByteArray& bytes);
QString sha256Hex(const char* data, qint64 size);

// Streamed SHA-256 of a regular file. The file is opened without following a final symbolic link
// and without blocking, so a FIFO or device swapped in for the file can never hang the caller.
// Throws TrashTransactionError::fileUnavailable (cannot be opened), unsupportedItem (not a regular
// file) or PosixError (read error).
QString sha256HexOfFile(const QString& path);
// The same for a regular file already open for reading (its offset at the start); `path` only
// names it in errors.
QString sha256HexOfDescriptor(int fd, const QString& path);

// Writes every byte to fd: retries on EINTR and continues after short writes. Neither syncs nor
// closes. Throws PosixError (EIO when the system gives no error number).
void writeAll(int fd, const char* data, qint64 count);
inline void writeAll(int fd, const QByteArray& bytes)
{
    writeAll(fd, bytes.constData(), bytes.size());
}

}  // namespace tavelin::FileIntegrity
