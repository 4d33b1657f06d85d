/*
 * Checks which file URIs a FileRevealer hands to its ShowItems call, and which folders it opens
 * when that call reports failure. The first test runs each row of a table against recording fakes,
 * once with the call succeeding and once with it failing. The second goes through a real D-Bus
 * daemon: at first nothing owns the file manager's name, so the URL handler receives the folder;
 * then FakeFileManager is registered and receives the call itself. Both phases share one revealer
 * and one manager object, so their order matters.
 */
#include "platform/FileRevealer.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace tavelin;
using namespace tavelin::test;

namespace {

QString uri(const QString& path)
{
    return QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded());
}

// A ShowItems call that answers as the test says, and records what it was given.
struct FakeCall {
    QList<QStringList> calls;
    bool fails = false;
    // The returned function keeps a pointer to this object, so the FakeCall has to stay in place
    // for as long as the revealer may call it. The failure is reported before the call returns,
    // which lets a test compare results right after showItems.
    FileRevealer::ShowItemsCall call()
    {
        return [this](const QStringList& uris, std::function<void()> failed) {
            calls.append(uris);
            if (fails)
                failed();
        };
    }
};

}  // namespace

TEST(FileRevealer, ItemsSentAndTheFallback)
{
    ScratchDir dir;
    const QString photo = dir.write("Hochzeit 2024/Bäume #1.JPG");
    const QString result = dir.mkdir("Tavelin – Hochzeit");
    const QString gone = dir.file("Tavelin – Hochzeit 2/JPEG/Behalten");  // never made
    const QString vanishedFile = dir.file("Hochzeit 2024/weg.CR3");

    struct Case {
        const char* name;
        QStringList paths;
        QStringList items;    // what reaches the file manager
        QStringList folders;  // what the fallback opens
    };
    // In the last row the missing file is replaced by its folder "Hochzeit 2024", while the empty
    // path and the second photo are dropped. The fallback opens the parent of each item left:
    // "Hochzeit 2024" for the photo, and the scratch folder for "Hochzeit 2024" itself.
    const Case cases[] = {
        {"an existing file", {photo}, {photo}, {dir.file("Hochzeit 2024")}},
        {"an existing folder", {result}, {result}, {dir.path()}},
        {"a missing folder shows its nearest existing parent", {gone}, {dir.path()}, {QFileInfo(dir.path()).path()}},
        {"a missing file next to an existing one, once each", {photo, vanishedFile, "", photo},
         {photo, dir.file("Hochzeit 2024")}, {dir.file("Hochzeit 2024"), dir.path()}},
    };
    for (const Case& c : cases) {
        for (const bool fails : {false, true}) {
            FakeCall fake;
            fake.fails = fails;
            QList<QUrl> opened;
            FileRevealer revealer(fake.call(), [&](const QUrl& url) { opened.append(url); });
            revealer.showItems(c.paths);
            QStringList expectedUris;
            for (const QString& item : c.items)
                expectedUris.append(uri(item));
            // Exactly one call is expected, carrying all items together, whether or not it fails.
            EXPECT_EQ(fake.calls, QList<QStringList>{expectedUris}) << c.name;
            QList<QUrl> expectedOpened;
            if (fails) {
                for (const QString& folder : c.folders)
                    expectedOpened.append(QUrl::fromLocalFile(folder));
            }
            EXPECT_EQ(opened, expectedOpened) << c.name << (fails ? " (call failed)" : "");
        }
    }
    // The expected URIs above come from the same helper, so its encoding is pinned here against a
    // literal: "ä" becomes its two UTF-8 bytes, and "#" becomes %23 because it would otherwise
    // start a fragment.
    EXPECT_TRUE(uri(photo).endsWith("/Hochzeit%202024/B%C3%A4ume%20%231.JPG")) << uri(photo).toStdString();

    FakeCall none;
    FileRevealer quiet(none.call(), [](const QUrl&) { ADD_FAILURE() << "nothing to open"; });
    quiet.showItems({});
    quiet.showItems({QString()});
    EXPECT_TRUE(none.calls.isEmpty());
    EXPECT_EQ(FileRevealer::nearestExisting("/"), "/");
    EXPECT_EQ(FileRevealer::nearestExisting("/tavelin-nirgends/a/b"), "/");
}

namespace {

// A file manager on a private bus: records the ShowItems calls it receives.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> items;
    QStringList startupIds;
    QList<QUrl> opened;

public slots:
    // ExportAllSlots offers this slot on the bus under its own name, and its two parameters form
    // the method's signature, so renaming it or changing them would stop calls from arriving.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        items.append(uris);
        startupIds.append(startupId);
    }
    // Found by its name as a string in setUrlHandler, so it has to remain a slot taking a single
    // QUrl.
    void openFileUrl(const QUrl& url) { opened.append(url); }
};

// A session bus of our own, without any activatable service, so no real file manager is started.
class PrivateBus {
public:
    explicit PrivateBus(const ScratchDir& dir)
    {
        const QString config = dir.write("bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=" + dir.path().toUtf8() + "</listen>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // With --nofork the daemon stays the direct child that kill() reaches. The configuration
        // names only a directory for the socket, so the actual address has to be read from the
        // daemon's standard output.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        // Without a line within 20 seconds the address stays empty, which the test checks before
        // connecting.
        if (m_daemon.waitForReadyRead(20000))
            m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    }
    // Qt keeps named connections for the whole process, so they are dropped by name before the
    // daemon ends. Waiting for that end keeps the daemon from outliving the scratch folder that
    // holds its socket.
    ~PrivateBus()
    {
        for (const QString& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        EXPECT_TRUE(m_daemon.waitForFinished(60000)) << "never came: the end of the private bus daemon";
    }
    const QString& address() const { return m_address; }
    QDBusConnection connect(const QString& name)
    {
        m_connections.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

}  // namespace

TEST(FileRevealer, OverARealBus)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    ScratchDir dir;
    PrivateBus bus(dir);
    ASSERT_FALSE(bus.address().isEmpty());
    const QString photo = dir.write("Album/IMG 1.JPG");

    FakeFileManager manager;
    // The handler applies to the whole process: file URLs opened through QDesktopServices land in
    // the manager instead of starting a program.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &manager, "openFileUrl");
    QDBusConnection client = bus.connect(QStringLiteral("tavelin-revealer-client"));
    ASSERT_TRUE(client.isConnected());
    FileRevealer revealer(FileRevealer::showItemsOver(client), FileRevealer::desktopOpener());

    // No file manager on the bus: the folder is opened through the desktop's URL handler.
    revealer.showItems({photo});
    ASSERT_EVENTUALLY_WITHIN((manager.opened.size()) == (1), 30000);
    EXPECT_EQ(manager.opened.first(), QUrl::fromLocalFile(dir.file("Album")));

    QDBusConnection service = bus.connect(QStringLiteral("tavelin-revealer-manager"));
    // The object is registered before the service name, so whoever can reach the name also finds
    // the object behind it.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    revealer.showItems({photo, dir.file("Album/fehlt/IMG 2.JPG")});
    ASSERT_EVENTUALLY_WITHIN((manager.items.size()) == (1), 30000);
    // "Album/fehlt" does not exist, so the second path is shown as its nearest existing parent,
    // "Album".
    EXPECT_EQ(manager.items.first(), (QStringList{uri(photo), uri(dir.file("Album"))}));
    EXPECT_EQ(manager.startupIds.first(), QString());
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

#include "FileRevealerTest.moc"
