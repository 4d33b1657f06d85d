#pragma once

// Two ways a drive leaves while the trash transaction works on it: detached from its folder at
// once (a lazy unmount: whoever holds a folder of it open still reads and writes it), or pulled for
// real (its file system shut down without flushing, as a stick pulled without eject or a drive
// losing power, every further read and write failing, then detached).

#include "support/ScratchTmpfs.h"

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tavelin::test {

enum class Pull { lazily, forReal };

inline const char* nameOf(Pull pull)
{
    return pull == Pull::lazily ? "a lazy unmount" : "a real pull";
}

// Pulls the drive plugged in at `folder` the given way; true once it is gone from there.
inline bool pullDrive(LoopDrive& drive, const QString& folder, Pull pull)
{
    if (pull == Pull::forReal) {
        // The ext4 shutdown request (the "godown" of the file-system test suites), its log not
        // flushed.
        constexpr unsigned long shutdownRequest = _IOR('X', 125, unsigned int);
        unsigned int withoutFlush = 2;
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool shutDown = ::ioctl(fd, shutdownRequest, &withoutFlush) == 0;
        ::close(fd);
        if (!shutDown)
            return false;
    }
    return drive.pullLazily();
}

}  // namespace tavelin::test
