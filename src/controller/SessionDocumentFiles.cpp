#include "controller/SessionDocumentFiles.h"

#include "platform/DurableIO.h"
#include "platform/Json.h"
#include "session/SessionStore.h"
#include "session/SessionStoreError.h"

#include <QFileInfo>

#include <new>

namespace tavelin::SessionDocumentFiles {

SortSession read(const QString& path)
{
    SortSession session = SessionStore::decodeSession(DurableIO::readFile(path));
    if (!QFileInfo::exists(session.sourceFolder))
        throw SessionStoreError::sourceFolderMissing(session.sourceFolder);
    return session;
}

void write(const QString& path, const QByteArray& bytes)
{
    // Readable like any document the user saves (the umask still applies).
    DurableIO::atomicReplace(path, bytes, 0644);
}

QString describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SessionStoreError& error) {
        return error.description();
    } catch (const JournalStateUncertainError& error) {
        return error.description();
    } catch (const PosixError& error) {
        return error.description();
    } catch (const JsonDecodeError& error) {
        return error.message();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Es ist nicht genügend Arbeitsspeicher verfügbar.");
    } catch (...) {
        return QStringLiteral("Ein unerwarteter Fehler ist aufgetreten.");
    }
}

}  // namespace tavelin::SessionDocumentFiles
