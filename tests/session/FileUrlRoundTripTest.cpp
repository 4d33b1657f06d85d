// A path made of valid Linux file names must come back unchanged from every form it is stored in:
// a file URL, a file URL inside a JSON text, a journal line read by a fresh journal object, and a
// session document. Any difference there turns into a journal declared corrupt or a session whose
// decisions point at other files.

#include "SessionFixtures.h"

#include "execution/trash/DurableTrashJournal.h"
#include "platform/Json.h"
#include "platform/JsonValue.h"
#include "platform/JsonWriter.h"
#include "session/SortSession.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

struct Named {
    const char* name;
    QString fileName;
};

QList<Named> validFileNames()
{
    const auto character = [](char32_t codePoint) { return QString::fromUcs4(&codePoint, 1); };
    return {
        {"noncharacter U+FDD0", QStringLiteral("a") + character(0xFDD0) + QStringLiteral(".JPG")},
        {"noncharacter U+FDEF", character(0xFDEF)},
        {"noncharacter U+FFFE", QStringLiteral("IMG") + character(0xFFFE) + QStringLiteral(".CR3")},
        {"noncharacter U+FFFF", character(0xFFFF) + QStringLiteral(".JPG")},
        {"noncharacter U+10FFFF", character(0x10FFFF)},
        {"line feed", QStringLiteral("IMG\n1.JPG")},
        {"backslash", QStringLiteral("IMG\\1.JPG")},
        {"percent", QStringLiteral("100%25 sicher%.JPG")},
        {"hash", QStringLiteral("#1.JPG")},
        {"question mark", QStringLiteral("wer?.JPG")},
        {"brackets", QStringLiteral("[x] (2).JPG")},
        {"decomposed umlaut", QStringLiteral("Mu\u0308nchen.JPG")},
        {"emoji", QStringLiteral("📷 Süd.JPG")},
        {"255 bytes", QString(251, QLatin1Char('x')) + QStringLiteral(".JPG")},
        {"255 bytes of two-byte letters", QString(127, QChar(0x00E4)) + QStringLiteral("a")},
        {"leading U+FEFF", QChar(0xFEFF) + QStringLiteral("IMG_1.JPG")},
    };
}

TrashEntry entryAt(const QString& path, int n)
{
    TrashEntry entry;
    entry.id = QUuid(QStringLiteral("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QLatin1Char('0')));
    entry.groupID = QUuid::fromString(QStringLiteral("6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E"));
    entry.sourceURL = path;
    entry.stagingURL = QStringLiteral("/r/Sicherheitsablage/S/G/E/") + path.section(QLatin1Char('/'), -1);
    entry.sourceIdentity.path = path;
    entry.sourceIdentity.device = 64768;
    entry.sourceIdentity.inode = 1311291;
    entry.sourceIdentity.linkCount = 1;
    entry.sourceIdentity.size = 1234;
    entry.sourceIdentity.sha256 = QString(64, QLatin1Char('c'));
    entry.state = TrashTransactionState::planned;
    return entry;
}

}  // namespace

TEST(FileUrlRoundTrip, PathsOfValidFileNamesComeBackFromEveryStoredForm)
{
    const QUuid sessionID = QUuid::fromString(QStringLiteral("3D2C1B0A-9F8E-4D7C-B6A5-948372615041"));
    ScratchDir dir;
    DurableTrashJournal journal(dir.path(), sessionID, [](const QString&) {
        return DurableTrashJournal::VolumeFlags{true, false};
    });
    SortSession s = session(sessionID);
    s.sourceFolder = QStringLiteral("/home/anna/Fotos");
    TrashPreparation preparation;
    preparation.sessionID = sessionID;
    preparation.stagingRoot = QStringLiteral("/r/Sicherheitsablage/S");

    const QList<Named> names = validFileNames();
    QStringList paths;
    for (const Named& named : names) {
        SCOPED_TRACE(named.name);
        const QString path = s.sourceFolder + QLatin1Char('/') + named.fileName;
        ASSERT_LE(named.fileName.toUtf8().size(), 255);
        paths.append(path);

        EXPECT_EQ(Json::parseFileUrl(Json::fileUrlText(path)), path);
        std::string line;
        JsonWriter(line).fileUrl(path);
        const Json::Value parsed = Json::parse(line);
        ASSERT_TRUE(parsed.string());
        EXPECT_EQ(Json::parseFileUrl(std::string_view(*parsed.string())), path);

        const TrashEntry entry = entryAt(path, int(paths.size()));
        journal.append(TrashTransactionState::planned, entry, sessionID);
        preparation.entries.append(entry);
        s.photos.append(photo(path, PhotoFormatGroup::jpeg, PhotoDecision::keep, s.sourceFolder));
    }

    // A fresh object verifies every line from the start: it re-encodes each decoded line and checks
    // the hash chain, so a path that came back different makes the whole journal corrupt.
    DurableTrashJournal fresh(dir.path(), sessionID, [](const QString&) {
        return DurableTrashJournal::VolumeFlags{true, false};
    });
    const QList<DurableTrashJournal::Record> records = fresh.records();
    ASSERT_EQ(records.size(), paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(records[i].entry.sourceURL, paths[i]) << names[i].name;
        EXPECT_EQ(records[i].entry.sourceIdentity.path, paths[i]) << names[i].name;
    }

    s.destinationFolder = s.sourceFolder + QLatin1Char('/') + names.last().fileName;
    s.destinationBaseFolder = s.sourceFolder;
    s.trashPreparation = preparation;
    const SortSession decoded = SortSession::decode(s.encode());
    expectSameSession(decoded, s);
}
