/*
 * Turns a list of paths into file URIs and hands them to a D-Bus file manager, keeping their
 * parent folders ready for a fallback that runs only if the call fails. Both the call and the
 * fallback are injected functions, so the path handling does not depend on a real bus or desktop.
 */
#include "platform/FileRevealer.h"

#include "platform/DurableIO.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>

#include <sys/stat.h>

namespace tavelin {

namespace {

const QString service = QStringLiteral("org.freedesktop.FileManager1");
const QString objectPath = QStringLiteral("/org/freedesktop/FileManager1");

bool somethingAt(const QString& path)
{
    struct stat status {};
    // Any lstat failure counts as nothing there, a denied permission included, so the search then
    // moves up a folder.
    return ::lstat(DurableIO::encodePath(path).constData(), &status) == 0;
}

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Index 0 ("/a") and -1 (no slash) both give "/", which guarantees that the climb in
    // nearestExisting ends.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

FileRevealer::FileRevealer()
    : FileRevealer(showItemsOver(QDBusConnection::sessionBus()), desktopOpener())
{
}

FileRevealer::UrlOpener FileRevealer::desktopOpener()
{
    return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

FileRevealer::FileRevealer(ShowItemsCall showItems, UrlOpener openUrl)
    : m_showItems(std::move(showItems)), m_openUrl(std::move(openUrl))
{
}

FileRevealer::~FileRevealer() = default;

QString FileRevealer::nearestExisting(const QString& path)
{
    // Cleaning drops a trailing slash and "..", so each parentOf step removes exactly one real
    // name: with only /a present, /a/b/c becomes /a/b, then /a.
    QString current = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    while (current != QLatin1String("/") && !somethingAt(current))
        current = parentOf(current);
    return current;
}

FileRevealer::ShowItemsCall FileRevealer::showItemsOver(QDBusConnection bus)
{
    return [bus](const QStringList& uris, std::function<void()> failed) {
        if (!bus.isConnected()) {
            failed();
            return;
        }
        QDBusMessage message = QDBusMessage::createMethodCall(service, objectPath, service, QStringLiteral("ShowItems"));
        message << uris << QString();
        // The bus starts a file manager that can be activated; an unknown name comes back as an error.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [failed = std::move(failed)](QDBusPendingCallWatcher* finished) {
                             if (finished->isError())
                                 failed();
                             // The watcher has no parent, so it must free itself, and deferred
                             // because its own signal is still being delivered.
                             finished->deleteLater();
                         });
    };
}

void FileRevealer::showItems(const QStringList& paths)
{
    QStringList items;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const QString item = nearestExisting(path);
        // Two missing files can end at the same existing folder, which is then sent once.
        if (!items.contains(item))
            items.append(item);
    }
    if (items.isEmpty())
        return;
    QStringList uris;
    QStringList folders;
    for (const QString& item : items) {
        uris.append(QString::fromUtf8(QUrl::fromLocalFile(item).toEncoded()));
        const QString folder = parentOf(item);
        if (!folders.contains(folder))
            folders.append(folder);
    }
    // Captures copies and not `this`, as the reply may arrive after this object is gone.
    m_showItems(uris, [openUrl = m_openUrl, folders] {
        for (const QString& folder : folders)
            openUrl(QUrl::fromLocalFile(folder));
    });
}

}  // namespace tavelin
