#pragma once

// Shows files in the user's file manager with them selected, through the freedesktop.org
// FileManager1 interface on the session bus. Where no file manager offers it (the name has no owner
// and cannot be activated) or the call fails, the folder holding the item is opened instead, which
// shows it without selecting it. Asynchronous; nothing is reported back.
//
// A path that does not exist is never handed over (some file managers answer with an error
// dialog): its nearest existing parent folder is revealed in its place.

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace tavelin {

class FileRevealer {
public:
    // Sends ShowItems for the given file URIs; calls `failed` on the caller's thread once the call
    // turned out not to be delivered or answered with an error.
    using ShowItemsCall = std::function<void(const QStringList& uris, std::function<void()> failed)>;
    using UrlOpener = std::function<void(const QUrl& url)>;

    // The session bus and the desktop's URL handler.
    FileRevealer();
    FileRevealer(ShowItemsCall showItems, UrlOpener openUrl);
    virtual ~FileRevealer();

    // Main thread. Empty paths are ignored; a missing item becomes its nearest existing folder.
    virtual void showItems(const QStringList& paths);

    // ShowItems over the given connection, with an empty startup id.
    static ShowItemsCall showItemsOver(QDBusConnection bus);
    // QDesktopServices::openUrl.
    static UrlOpener desktopOpener();

    // The path itself when something exists there (a dangling link counts), else its nearest
    // existing parent folder; "/" at the end.
    static QString nearestExisting(const QString& path);

private:
    ShowItemsCall m_showItems;
    UrlOpener m_openUrl;
};

}  // namespace tavelin
