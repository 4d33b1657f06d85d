/*
 * Maps an error number to a fixed German sentence through one switch. It keeps no state and does
 * not read errno itself, so the caller must save the number before another call overwrites it.
 * Numbers that come to the same thing for the user share a sentence, and one without a case leaves
 * the switch for a sentence that names the number.
 */
#include "platform/SystemErrorText.h"

#include <cerrno>

namespace tavelin {

QString systemErrorText(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT: return QStringLiteral("Die Datei oder der Ordner existiert nicht.");
    case EACCES:
    case EPERM: return QStringLiteral("Keine Berechtigung für diesen Zugriff.");
    case ENOSPC: return QStringLiteral("Auf dem Datenträger ist nicht genügend Speicherplatz frei.");
    case EDQUOT: return QStringLiteral("Das Speicherkontingent auf dem Datenträger ist aufgebraucht.");
    case EEXIST: return QStringLiteral("Eine Datei mit diesem Namen existiert bereits.");
    case EROFS: return QStringLiteral("Der Datenträger ist schreibgeschützt.");
    case EIO: return QStringLiteral("Ein Ein-/Ausgabefehler ist aufgetreten.");
    // rename gives this between two mounts, even when both show the same file system.
    case EXDEV: return QStringLiteral("Die Datei kann nicht zwischen verschiedenen Datenträgern verschoben werden.");
    case ENOTDIR: return QStringLiteral("Ein Teil des Pfads ist kein Ordner.");
    case EISDIR: return QStringLiteral("Der Pfad ist ein Ordner, keine Datei.");
    case ENAMETOOLONG: return QStringLiteral("Der Dateiname ist zu lang.");
    case ELOOP: return QStringLiteral("Der Pfad enthält zu viele symbolische Verknüpfungen.");
    case EBUSY: return QStringLiteral("Die Datei oder der Datenträger wird gerade verwendet.");
    case EFBIG: return QStringLiteral("Die Datei ist zu groß für den Datenträger.");
    case EMFILE:
    case ENFILE: return QStringLiteral("Es sind zu viele Dateien gleichzeitig geöffnet.");
    case EINVAL:
    // ENOTSUP has the same value on Linux, so it lands here too; a case of its own would be a
    // duplicate label and not compile.
    case EOPNOTSUPP:
    case ENOSYS: return QStringLiteral("Der Datenträger unterstützt diesen Vorgang nicht.");
    case ENOTEMPTY: return QStringLiteral("Der Ordner ist nicht leer.");
    case ETIMEDOUT: return QStringLiteral("Der Datenträger antwortet nicht.");
    case ENODEV:
    case ENXIO: return QStringLiteral("Der Datenträger ist nicht verfügbar.");
    case EINTR: return QStringLiteral("Der Vorgang wurde unterbrochen.");
    case ESTALE: return QStringLiteral("Die Verbindung zum Datenträger ist nicht mehr gültig.");
    // What a drive through FUSE (exFAT, FAT32, a share) answers once its driver is gone: the card
    // pulled, the driver ended.
    case ENOTCONN:
    case ECONNABORTED: return QStringLiteral("Die Verbindung zum Datenträger ist unterbrochen.");
    case ESHUTDOWN: return QStringLiteral("Der Datenträger wurde abgeschaltet.");
    case EUCLEAN: return QStringLiteral("Das Dateisystem des Datenträgers ist beschädigt und muss geprüft werden.");
    // Unlike EFBIG, a limit met while writing, this means a size or offset does not fit the
    // caller's type.
    case EOVERFLOW: return QStringLiteral("Die Datei ist für diesen Zugriff zu groß.");
    case ENOMEM: return QStringLiteral("Es ist nicht genügend Arbeitsspeicher verfügbar.");
    case ESPIPE: return QStringLiteral("Die Datei unterstützt diesen Zugriff nicht.");
    // EWOULDBLOCK is the same number on Linux: a non-blocking flock gives it while another holder
    // has the lock.
    case EAGAIN: return QStringLiteral("Die Datei ist vorübergehend gesperrt.");
    // 1 << 20 is 1048576, far above Linux's errno values, so this label cannot clash with a real
    // one.
    case kNotRegularFileError: return QStringLiteral("Der Pfad ist keine gewöhnliche Datei.");
    default: break;
    }
    return QStringLiteral("Systemfehler %1.").arg(errorNumber);
}

}  // namespace tavelin
