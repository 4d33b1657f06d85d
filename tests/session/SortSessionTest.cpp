/*
 * Checks how a sort session is read from and written to its JSON document. The decoding tests
 * start from small literal documents, apply a JSON edit to them, and compare the decoded fields or
 * the kind of error with what the row expects. The encoding tests go the other way: they build a
 * session in memory, look at the exact bytes, and decode those bytes again to show that nothing
 * was lost. The golden text and the function that builds the matching session describe the same
 * values, so a change to one needs the same change in the other.
 */
#include "SessionFixtures.h"
#include "support/StoredJson.h"

#include "platform/Json.h"
#include "session/SessionEvent.h"
#include "session/SessionStoreError.h"
#include "session/SortSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// Carries four keys and no version, so a document built from it is treated as an older format
// unless the edit sets a version. The cases with broken escapes search this text for the quoted
// key sourceFolder and insert a member in front of it, so that key has to stay here, spelled this
// way and present once.
const char* const minimalDocument =
    R"({"createdAt":"2024-06-15T09:00:00Z","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
    R"("sourceFolder":"file:///src/","updatedAt":"2024-06-15T09:00:00Z"})";

// Has no decision member, so a photo made from it is undecided unless the edit adds one.
const char* const photoJson =
    R"({"captureDate":"2024-06-15T09:00:00Z","category":"","fileSize":10,"formatGroup":"jpeg",)"
    R"("modificationDate":"2024-06-15T09:00:00Z","relativePath":"a.jpg","sourceURL":"file:///src/a.jpg"})";

// The minimal document with the members of `changes` set (a null value removes the key).
QByteArray document(const char* changes = "{}")
{
    QJsonObject object = QJsonDocument::fromJson(minimalDocument).object();
    const QJsonObject edit = QJsonDocument::fromJson(QByteArray(changes)).object();
    // Malformed JSON parses to an empty object, which would leave the document unedited and let a
    // test pass or fail for the wrong reason. An empty edit is therefore accepted only when the
    // caller wrote exactly "{}".
    EXPECT_FALSE(edit.isEmpty() && QByteArray(changes) != "{}") << "fixture is not JSON: " << changes;
    // Removing a key takes both a null value and a leading "-" in its name: {"-id":null} drops id,
    // while {"id":null} stores an explicit null. The two are kept apart because a missing key and
    // a null key are separate cases for the decoder.
    for (auto it = edit.begin(); it != edit.end(); ++it) {
        if (it.value().isNull() && it.key().startsWith(QLatin1Char('-')))
            object.remove(it.key().mid(1));
        else
            object.insert(it.key(), it.value());
    }
    // QJsonObject keeps its keys sorted, so the order of members in the edit has no influence on
    // the bytes returned.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Applies the same edit rules as document(), but to the photo, and makes that photo the only
// element of photos in an otherwise minimal document. A failure to decode the result can thus be
// put down to the one photo member that was changed.
QByteArray withPhoto(const char* changes)
{
    QJsonObject item = QJsonDocument::fromJson(photoJson).object();
    const QJsonObject edit = QJsonDocument::fromJson(QByteArray(changes)).object();
    for (auto it = edit.begin(); it != edit.end(); ++it) {
        if (it.value().isNull() && it.key().startsWith(QLatin1Char('-')))
            item.remove(it.key().mid(1));
        else
            item.insert(it.key(), it.value());
    }
    QJsonObject object = QJsonDocument::fromJson(minimalDocument).object();
    object.insert(QStringLiteral("photos"), QJsonArray{item});
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

TEST(SortSessionDecoding, OlderVersionsAndLegacyModeKeysAreMigrated)
{
    // The last member defaults to true, so only rows in which migration has to discard the stored
    // trash preparation spell out false.
    struct Case {
        const char* name;
        const char* changes;
        SortOperationMode mode;
        bool requiresModeSelection;
        SortSessionStatus status;
        bool keepsTrashPreparation = true;
    };
    // The rows fix the migration rule. A document below version 3, or without a version, that ends
    // up in organizeAndTrash comes back paused, asks for the mode again and loses its trash
    // preparation, even if it was stored as completed or with requiresModeSelection false. With
    // version 3 the legacy discardHandling key still asks for the mode, but status and preparation
    // stay. Legacy keys count only when operationMode is absent: version 3 with safeCopy and
    // transferMode move stays safeCopy.
    const Case cases[] = {
        {"no version, discard to trash", R"({"discardHandling":"moveToTrash","status":"completed"})",
         SortOperationMode::organizeAndTrash, true, SortSessionStatus::paused, false},
        {"version 3, discard to trash keeps status", R"({"version":3,"discardHandling":"moveToTrash","status":"completed"})",
         SortOperationMode::organizeAndTrash, true, SortSessionStatus::completed},
        {"version 2 trash mode", R"({"version":2,"operationMode":"organizeAndTrash","requiresModeSelection":false,"status":"completed"})",
         SortOperationMode::organizeAndTrash, true, SortSessionStatus::paused, false},
        {"version 2 safe copy unchanged", R"({"version":2,"operationMode":"safeCopy","status":"completed"})",
         SortOperationMode::safeCopy, false, SortSessionStatus::completed},
        {"legacy move", R"({"transferMode":"move","discardHandling":"keepInFolder","status":"running"})",
         SortOperationMode::moveOriginals, false, SortSessionStatus::running},
        {"legacy move and trash", R"({"transferMode":"move","discardHandling":"moveToTrash"})",
         SortOperationMode::organizeAndTrash, true, SortSessionStatus::paused, false},
        {"no mode keys, stored flag ignored", R"({"version":3,"requiresModeSelection":true})",
         SortOperationMode::safeCopy, false, SortSessionStatus::reviewing},
        {"mode present, flag missing", R"({"version":3,"operationMode":"moveOriginals"})",
         SortOperationMode::moveOriginals, false, SortSessionStatus::reviewing},
        {"mode present, flag kept", R"({"version":3,"operationMode":"safeCopy","requiresModeSelection":true})",
         SortOperationMode::safeCopy, true, SortSessionStatus::reviewing},
        {"legacy keys ignored when mode present", R"({"version":3,"operationMode":"safeCopy","transferMode":"move"})",
         SortOperationMode::safeCopy, false, SortSessionStatus::reviewing},
        {"version 0", R"({"version":0,"operationMode":"safeCopy"})", SortOperationMode::safeCopy, false,
         SortSessionStatus::reviewing},
        {"version -1 trash", R"({"version":-1,"operationMode":"organizeAndTrash","status":"ready"})",
         SortOperationMode::organizeAndTrash, true, SortSessionStatus::paused, false},
    };
    // One preparation is put into each row's document, including rows that have nothing to do with
    // trash. Without it, has_value() would be false everywhere and could not tell a dropped
    // preparation from one that was never stored.
    const QJsonObject trash = qtObject(trashPreparation(QUuid::createUuid()), TrashDateCoding::isoText);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject object = QJsonDocument::fromJson(document(c.changes)).object();
        object.insert(QStringLiteral("trashPreparation"), trash);
        // toJson() without an argument writes the indented form, so these rows also go through the
        // decoder with line breaks and spaces between the members.
        const SortSession s = SortSession::decode(QJsonDocument(object).toJson());
        EXPECT_EQ(s.trashPreparation.has_value(), c.keepsTrashPreparation);
        // The decoded session carries the current number whatever was stored: missing, -1, 0 and 2
        // all become 3. Saving it again therefore writes a version 3 document, and the migration
        // is not applied a second time on the next read.
        EXPECT_EQ(s.version, 3);
        EXPECT_EQ(s.operationMode, c.mode);
        EXPECT_EQ(s.requiresModeSelection, c.requiresModeSelection);
        EXPECT_EQ(s.status, c.status);
    }
}

// Pins what a reader gets for keys that a document leaves out. Changing a default changes the
// meaning of stored files that lack the key, so it has to be a deliberate step.
TEST(SortSessionDecoding, MissingOptionalKeysTakeTheirDefaults)
{
    const SortSession s = SortSession::decode(document());
    EXPECT_EQ(s.id, QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")));
    EXPECT_EQ(s.sourceFolder, QStringLiteral("/src"));  // folder URLs may end in "/"
    EXPECT_EQ(s.status, SortSessionStatus::reviewing);
    EXPECT_FALSE(s.destinationBaseFolder);
    EXPECT_FALSE(s.destinationFolder);
    // An absent text becomes an empty string, unlike the absent folders above, which stay unset
    // optionals. QString compares null and empty as equal, so this check accepts either.
    EXPECT_EQ(s.runFolderName, QString());
    EXPECT_TRUE(s.photos.isEmpty());
    EXPECT_TRUE(s.passThroughPhotos.isEmpty());
    EXPECT_EQ(s.ignoredPhotoCount, 0);
    EXPECT_FALSE(s.selectedReviewChoice);
    EXPECT_FALSE(s.pairingWasTransferred);
    // This flag and groupByDate default to true, while the other flags checked here default to
    // false. A decoder that fell back to a plain false for missing flags would fail on these two.
    EXPECT_TRUE(s.pairingChoiceResolved);
    EXPECT_EQ(s.currentIndex, 0);
    EXPECT_EQ(s.eventName, QString());
    EXPECT_TRUE(s.groupByDate);
    EXPECT_EQ(s.operationMode, SortOperationMode::safeCopy);
    EXPECT_FALSE(s.requiresModeSelection);
    EXPECT_EQ(s.verificationMode, VerificationMode::fileSize);
    EXPECT_TRUE(s.executionRecords.isEmpty());
    EXPECT_EQ(s.lastEventSequence, 0);
}

// When only destinationFolder is stored, the base folder and the run name are obtained by
// splitting it at its last "/", after a closing "/" is dropped: /Bilder/Hochzeit/ gives /Bilder
// and Hochzeit. A folder directly below the root gives "/" as base, not an empty text.
TEST(SortSessionDecoding, ResultFolderIsDerivedFromTheDestinationFolder)
{
    struct Case {
        const char* changes;
        std::optional<QString> base;
        QString name;
    };
    // Each stored value wins over the derived one independently of the other. With runFolderName
    // "Anders" the base is still derived as /Bilder, and with destinationBaseFolder /Ziel the name
    // is still derived as Hochzeit. Without a destination folder the base stays unset and the name
    // empty.
    const Case cases[] = {
        {R"({"destinationFolder":"file:///Bilder/Hochzeit/"})", QStringLiteral("/Bilder"), QStringLiteral("Hochzeit")},
        {R"({"destinationFolder":"file:///Bilder/Hochzeit"})", QStringLiteral("/Bilder"), QStringLiteral("Hochzeit")},
        {R"({"destinationFolder":"file:///Hochzeit"})", QStringLiteral("/"), QStringLiteral("Hochzeit")},
        {R"({"destinationFolder":"file:///Bilder/Hochzeit","runFolderName":"Anders"})", QStringLiteral("/Bilder"),
         QStringLiteral("Anders")},
        {R"({"destinationFolder":"file:///Bilder/Hochzeit","destinationBaseFolder":"file:///Ziel/"})",
         QStringLiteral("/Ziel"), QStringLiteral("Hochzeit")},
        {R"({"destinationFolder":null,"runFolderName":null})", std::nullopt, QString()},
        {"{}", std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changes);
        const SortSession s = SortSession::decode(document(c.changes));
        EXPECT_EQ(s.destinationBaseFolder, c.base);
        EXPECT_EQ(s.runFolderName, c.name);
    }
}

TEST(SortSessionDecoding, MalformedDocumentsFailWhole)
{
    // Each row breaks a single thing, so the exception can be traced to that rule. Several rows
    // differ from accepted input only slightly: an id in braces, a date without a zone, 1 for a
    // flag, or a path that contains ".." or an empty component. These must be refused, not
    // repaired, because a quietly altered path would point at a different file.
    const std::pair<const char*, QByteArray> cases[] = {
        {"status outside the list", document(R"({"status":"archived"})")},
        {"missing sourceFolder", document(R"({"-sourceFolder":null})")},
        {"null sourceFolder", document(R"({"sourceFolder":null})")},
        {"missing id", document(R"({"-id":null})")},
        {"missing createdAt", document(R"({"-createdAt":null})")},
        {"date without time", document(R"({"createdAt":"2024-06-15"})")},
        {"date without zone", document(R"({"updatedAt":"2024-06-15T09:00:00"})")},
        {"id in braces", document(R"({"id":"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"})")},
        {"id too short", document(R"({"id":"E621E1F8-C36C-495A-93FC"})")},
        {"web URL as folder", document(R"({"sourceFolder":"https://example.org/src"})")},
        {"relative folder", document(R"({"sourceFolder":"src"})")},
        {"folder climbing out", document(R"({"destinationFolder":"file:///Bilder/../etc"})")},
        {"folder beginning with an empty component", document(R"({"sourceFolder":"file:////p"})")},
        {"folder with empty components", document(R"({"destinationFolder":"file:///r///X"})")},
        {"photo path beginning with an empty component", withPhoto(R"({"sourceURL":"file:////p/a.jpg"})")},
        {"version as text", document(R"({"version":"3"})")},
        {"fractional index", document(R"({"currentIndex":1.5})")},
        {"flag as number", document(R"({"groupByDate":1})")},
        {"legacy mode outside the list", document(R"({"transferMode":"link"})")},
        {"photos not a list", document(R"({"photos":{}})")},
        {"photo not an object", document(R"({"photos":[1]})")},
        {"photo without category", withPhoto(R"({"-category":null})")},
        {"photo with unknown decision", withPhoto(R"({"decision":"later"})")},
        {"photo path with dot-dot", withPhoto(R"({"sourceURL":"file:///src/../etc/passwd"})")},
        {"photo size as text", withPhoto(R"({"fileSize":"10"})")},
        {"record of the wrong kind", document(R"({"executionRecords":{"/src/a.jpg":"done"}})")},
        {"record without status",
         document(R"({"executionRecords":{"/src/a.jpg":{"sourcePath":"/src/a.jpg","verifiedSize":1}}})")},
        {"trash preparation not an object", document(R"({"trashPreparation":[]})")},
        {"result folder place not an object", document(R"({"resultFolderPlace":[]})")},
        {"result folder place without its device",
         document(R"({"resultFolderPlace":{"folder":"file:///media/disk/Tavelin"}})")},
        {"result folder place not a normal path",
         document(R"({"resultFolderPlace":{"device":"8:17","folder":"file:///media/disk/../Tavelin"}})")},
        {"result base place not a normal path",
         document(R"({"resultBasePlace":{"device":"8:17","folder":"file:///media/disk/.."}})")},
        {"result base place with an inode as text",
         document(R"({"resultBasePlace":{"device":"8:17","folder":"file:///media/disk","folderInode":"2"}})")},
        {"trash preparation without entries",
         document(
             R"({"trashPreparation":{"sameVolumeAsSource":true,"sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sourceVolumes":[],"stagingRoot":"file:///r"}})")},
        // Written by hand: a JSON library would not keep these escapes as they are.
        {"half a character in a text",
         QByteArray(minimalDocument).replace("\"sourceFolder\"", R"("eventName":"Hoch\uD800zeit","sourceFolder")")},
        {"second half of a character alone",
         QByteArray(minimalDocument).replace("\"sourceFolder\"", R"("runFolderName":"\uDC00","sourceFolder")")},
        {"not an object", QByteArray("[1,2]")},
        {"not JSON", QByteArray("{\"id\":")},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // The exception type matters as well: a SessionStoreError, or any exception not derived
        // from JsonDecodeError, fails the row.
        EXPECT_THROW(SortSession::decode(bytes), JsonDecodeError);
    }
}

TEST(SortSessionDecoding, NewerVersionIsRefusedWithItsNumber)
{
    // The second row also has an invalid status. It must still be reported as an unsupported
    // version, so the version has to be checked before the other members are interpreted; a newer
    // format may well use values this reader does not know.
    for (const auto& [changes, text] : {std::pair{R"({"version":4})", "Die Sitzungsversion 4 wird nicht unterstützt."},
                                        std::pair{R"({"version":17,"status":"bogus"})",
                                                  "Die Sitzungsversion 17 wird nicht unterstützt."}}) {
        try {
            SortSession::decode(document(changes));
            // Reached only when decode() returns normally. An exception of another type is not
            // caught here and makes the test fail through the test framework.
            ADD_FAILURE() << "accepted " << changes;
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::unsupportedVersion);
            EXPECT_EQ(error.description(), QString::fromUtf8(text));
        }
    }
}

TEST(SortSessionDecoding, NullOptionalsUnknownKeysAndOtherSpellingsAreAccepted)
{
    // The edit has no leading "-", so the photo really holds "decision":null, and this must read
    // the same as a photo without the key.
    const SortSession s = SortSession::decode(withPhoto(R"({"decision":null,"foo":1})"));
    ASSERT_EQ(s.photos.size(), 1);
    EXPECT_FALSE(s.photos[0].decision);

    const SortSession t = SortSession::decode(document(
        R"({"destinationFolder":null,"selectedReviewChoice":null,"foo":{"bar":[1]},)"
        R"("id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","updatedAt":"2024-06-15T11:30:00.750+02:00"})"));
    EXPECT_FALSE(t.destinationFolder);
    EXPECT_FALSE(t.selectedReviewChoice);
    EXPECT_EQ(t.id, QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")));
    // 11:30:00.750 at +02:00 is 09:30:00.750 UTC. The milliseconds are added by hand, which shows
    // that reading keeps fractions even though writing drops them.
    EXPECT_EQ(t.updatedAt.toMSecsSinceEpoch(), utc("2024-06-15T09:30:00Z").toMSecsSinceEpoch() + 750);

    // Readers take any valid spelling: whitespace, unescaped "/", \u escapes.
    const SortSession u = SortSession::decode(
        "{ \"createdAt\" : \"2024-06-15T09:00:00Z\",\n \"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\n"
        " \"sourceFolder\":\"file:\\/\\/\\/B\\u00e4ume\\/\", \"updatedAt\":\"2024-06-15T09:00:00Z\" }");
    EXPECT_EQ(u.sourceFolder, QStringLiteral("/Bäume"));
}

namespace {

// Builds the in-memory counterpart of goldenFullSession. Values not set here, such as createdAt,
// come from the session() and photo() fixtures, so a change to those defaults also shows up as a
// mismatch with the golden text.
SortSession fullSession()
{
    SortSession s = session(QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")));
    s.updatedAt = utc("2024-06-15T10:30:45Z");
    s.status = SortSessionStatus::running;
    s.sourceFolder = QStringLiteral("/home/anna/My Fotos");
    s.destinationBaseFolder = QStringLiteral("/media/disk");
    s.destinationFolder = QStringLiteral("/media/disk/Tavelin – Hochzeit");
    s.runFolderName = QStringLiteral("Tavelin – Hochzeit");
    // The second identity number is the folder's birth, stored as folderBirth. It is above 2^53
    // and odd, so passing it through a double would change its last digits and break the
    // comparison of bytes.
    s.resultBasePlace = ResultFolderPlace{*s.destinationBaseFolder, QStringLiteral("8:17"), QStringLiteral("1234-ABCD"),
                                          QStringLiteral("/"), Volumes::FolderIdentity{2, 1718442245123456789}};
    // The two unset members must disappear from the golden text altogether instead of being
    // written as null.
    s.resultFolderPlace = ResultFolderPlace{*s.destinationFolder, QStringLiteral("8:17"), QStringLiteral("1234-ABCD"),
                                            std::nullopt, std::nullopt};
    s.sourceFolderPlace = ResultFolderPlace{s.sourceFolder, QStringLiteral("8:1"), QStringLiteral("0A1B-2C3D"),
                                            QStringLiteral("/home/anna/My Fotos"), Volumes::FolderIdentity{131074, std::nullopt},
                                            QStringLiteral("ext4"), QStringLiteral("/dev/sda1")};
    PhotoItem jpeg = photo(QStringLiteral("/home/anna/My Fotos/Grün/IMG 1.JPG"), PhotoFormatGroup::jpeg,
                           PhotoDecision::keep, s.sourceFolder);
    // The quotation marks make the writer escape them, as the golden text shows.
    jpeg.category = QStringLiteral("Details \"innen\"");
    PhotoItem raw = photo(QStringLiteral("/home/anna/My Fotos/Grün/IMG 1.CR2"), PhotoFormatGroup::raw, std::nullopt,
                          s.sourceFolder);
    s.photos = {jpeg, raw};
    // The enumerator del is stored as "delete", so the name used in code and the stored word must
    // not be assumed to match.
    s.passThroughPhotos = {photo(QStringLiteral("/home/anna/My Fotos/b.jpg"), PhotoFormatGroup::jpeg,
                                 PhotoDecision::del, s.sourceFolder)};
    s.ignoredPhotoCount = 2;
    s.selectedReviewChoice = FormatReviewChoice::both;
    s.pairingWasTransferred = true;
    s.pairingChoiceResolved = true;
    s.currentIndex = 1;
    s.eventName = QStringLiteral("Hochzeit");
    s.groupByDate = false;
    s.operationMode = SortOperationMode::moveOriginals;
    s.requiresModeSelection = false;
    s.verificationMode = VerificationMode::sha256;
    // Covers a record without destination and without error message: both keys are left out, while
    // a verifiedSize of 0 is still written.
    s.executionRecords.insert(raw.sourceURL, ExecutionRecord{raw.sourceURL, std::nullopt,
                                                             ExecutionActionStatus::pending, 0, std::nullopt});
    s.executionRecords.insert(jpeg.sourceURL,
                              ExecutionRecord{jpeg.sourceURL, QStringLiteral("/media/disk/Tavelin – Hochzeit/JPEG/IMG 1.JPG"),
                                              ExecutionActionStatus::failed, 1234, QStringLiteral("Quelle fehlt")});
    s.trashPreparation = trashPreparation(s.id);
    // The golden text holds a single trash entry, so the last one from the fixture is taken off.
    s.trashPreparation->entries.removeLast();
    s.lastEventSequence = 42;
    return s;
}

// Shows the written form in full: keys in alphabetical order at each level, no whitespace, and "/"
// written as "\/". Plain texts keep letters such as "ü" as raw UTF-8, whereas folders and URLs are
// percent-encoded, so the same name appears as "Grün" in relativePath and as "Gr%C3%BCn" in
// sourceURL. Files already on disk have this shape.
const char* const goldenFullSession =
    R"({"createdAt":"2024-06-15T09:00:00Z","currentIndex":1,"destinationBaseFolder":"file:\/\/\/media\/disk",)"
    R"("destinationFolder":"file:\/\/\/media\/disk\/Tavelin%20%E2%80%93%20Hochzeit","eventName":"Hochzeit",)"
    R"("executionRecords":{"\/home\/anna\/My Fotos\/Grün\/IMG 1.CR2":{"sourcePath":"\/home\/anna\/My Fotos\/Grün\/IMG 1.CR2","status":"pending","verifiedSize":0},)"
    R"("\/home\/anna\/My Fotos\/Grün\/IMG 1.JPG":{"destinationPath":"\/media\/disk\/Tavelin – Hochzeit\/JPEG\/IMG 1.JPG","errorMessage":"Quelle fehlt","sourcePath":"\/home\/anna\/My Fotos\/Grün\/IMG 1.JPG","status":"failed","verifiedSize":1234}},)"
    R"("groupByDate":false,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","ignoredPhotoCount":2,"lastEventSequence":42,)"
    R"("operationMode":"moveOriginals","pairingChoiceResolved":true,"pairingWasTransferred":true,)"
    R"("passThroughPhotos":[{"captureDate":"2024-06-15T09:00:00Z","category":"","decision":"delete","fileSize":1234,"formatGroup":"jpeg","modificationDate":"2024-06-15T09:00:01Z","relativePath":"b.jpg","sourceURL":"file:\/\/\/home\/anna\/My%20Fotos\/b.jpg"}],)"
    R"("photos":[{"captureDate":"2024-06-15T09:00:00Z","category":"Details \"innen\"","decision":"keep","fileSize":1234,"formatGroup":"jpeg","modificationDate":"2024-06-15T09:00:01Z","relativePath":"Grün\/IMG 1.JPG","sourceURL":"file:\/\/\/home\/anna\/My%20Fotos\/Gr%C3%BCn\/IMG%201.JPG"},)"
    R"({"captureDate":"2024-06-15T09:00:00Z","category":"","fileSize":1234,"formatGroup":"raw","modificationDate":"2024-06-15T09:00:01Z","relativePath":"Grün\/IMG 1.CR2","sourceURL":"file:\/\/\/home\/anna\/My%20Fotos\/Gr%C3%BCn\/IMG%201.CR2"}],)"
    R"("requiresModeSelection":false,"resultBasePlace":{"device":"8:17","fileSystemUUID":"1234-ABCD",)"
    R"("folder":"file:\/\/\/media\/disk","folderBirth":1718442245123456789,"folderInode":2,"pathInFileSystem":"file:\/\/\/"},)"
    R"("resultFolderPlace":{"device":"8:17","fileSystemUUID":"1234-ABCD",)"
    R"("folder":"file:\/\/\/media\/disk\/Tavelin%20%E2%80%93%20Hochzeit"},"runFolderName":"Tavelin – Hochzeit","selectedReviewChoice":"both",)"
    R"("sourceFolder":"file:\/\/\/home\/anna\/My%20Fotos","sourceFolderPlace":{"device":"8:1","fileSystemType":"ext4",)"
    R"("fileSystemUUID":"0A1B-2C3D","folder":"file:\/\/\/home\/anna\/My%20Fotos","folderInode":131074,"mountSource":"\/dev\/sda1",)"
    R"("pathInFileSystem":"file:\/\/\/home\/anna\/My%20Fotos"},"status":"running",)"
    R"("trashPreparation":{"entries":[{"groupID":"BBBBBBBB-0000-0000-0000-000000000001","id":"AAAAAAAA-0000-0000-0000-000000000001",)"
    R"("sourceIdentity":{"device":2049,"inode":9000000000000000000,"linkCount":1,"modificationNanoseconds":123456789,"modificationSeconds":1718435100,)"
    R"("path":"\/p\/IMG 1.JPG","sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","size":1234,"statusChangeNanoseconds":5,)"
    R"("statusChangeSeconds":1718435101,"volumeUUID":"9f3c2a10-volume"},"sourceURL":"file:\/\/\/p\/IMG%201.JPG",)"
    R"("stagingIdentity":{"device":2049,"inode":9000000000000000000,"linkCount":1,"modificationNanoseconds":123456789,"modificationSeconds":1718435100,)"
    R"("path":"\/r\/Sicherheitsablage\/x\/IMG 1.JPG","sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","size":1234,)"
    R"("statusChangeNanoseconds":5,"statusChangeSeconds":1718435101,"volumeUUID":"9f3c2a10-volume"},)"
    R"("stagingURL":"file:\/\/\/r\/Sicherheitsablage\/x\/IMG%201.JPG","state":"stagedVerified"}],"sameVolumeAsSource":true,)"
    R"("sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sourceVolumes":[{"format":"ext4","id":"9f3c2a10-volume","isLocal":true,)"
    R"("isRemovable":false,"name":"Daten"}],"stagingRoot":"file:\/\/\/r\/Sicherheitsablage\/x"},)"
    R"("updatedAt":"2024-06-15T10:30:45Z",)"
    R"("verificationMode":"sha256","version":3})";

}  // namespace

TEST(SortSessionEncoding, FullSessionMatchesTheGoldenBytesAndRoundTrips)
{
    const SortSession original = fullSession();
    const QByteArray encoded = original.encode();
    EXPECT_EQ(encoded.toStdString(), std::string(goldenFullSession));

    const SortSession decoded = SortSession::decode(encoded);
    expectSameSession(decoded, original);
    // Encoding the decoded session once more shows that reading and saving a file without any
    // change leaves its bytes alone.
    EXPECT_EQ(decoded.encode(), encoded);
}

TEST(SortSessionEncoding, AbsentOptionalsAreLeftOutAndDatesLoseTheirFractions)
{
    SortSession s = session(QUuid::createUuid());
    // Fractions are cut off, not rounded: .999 comes back as 09:00:00 and not as 09:00:01.
    s.createdAt = utc("2024-06-15T09:00:00.999Z");
    s.updatedAt = utc("2024-06-15T09:00:07.250Z");
    s.operationMode = SortOperationMode::organizeAndTrash;
    const QByteArray encoded = s.encode();
    // The search covers the whole text, not only the top level. The last three names have to be
    // absent too: the two legacy mode keys are read during migration but not written again.
    for (const char* key : {"destinationBaseFolder", "destinationFolder", "resultBasePlace", "resultFolderPlace",
                            "sourceFolderPlace", "selectedReviewChoice", "trashPreparation", "transferMode", "discardHandling", "revision"})
        EXPECT_FALSE(encoded.contains(key)) << key;
    // Empty collections are written out, in contrast to unset optionals, which leave no key
    // behind.
    EXPECT_TRUE(encoded.contains("\"executionRecords\":{}"));
    EXPECT_TRUE(encoded.contains("\"photos\":[]"));

    const SortSession decoded = SortSession::decode(encoded);
    EXPECT_EQ(decoded.createdAt, utc("2024-06-15T09:00:00Z"));
    EXPECT_EQ(decoded.updatedAt, utc("2024-06-15T09:00:07Z"));
    EXPECT_EQ(decoded.operationMode, SortOperationMode::organizeAndTrash);  // a current file keeps its mode
    EXPECT_EQ(decoded.status, SortSessionStatus::reviewing);
}

// A photo counts as soon as it has a decision, whichever one it is, so maybe and del count like
// keep. Three of the four photos and both pass-through photos add up to 5; /p/4.jpg is undecided.
TEST(SortSessionEncoding, DecidedCountCoversPhotosAndPassThrough)
{
    SortSession s = session(QUuid::createUuid(),
                            {photo("/p/1.jpg", PhotoFormatGroup::jpeg, PhotoDecision::keep),
                             photo("/p/2.jpg", PhotoFormatGroup::jpeg, PhotoDecision::maybe),
                             photo("/p/3.jpg", PhotoFormatGroup::jpeg, PhotoDecision::del), photo("/p/4.jpg")});
    s.passThroughPhotos = {photo("/p/5.cr2", PhotoFormatGroup::raw, PhotoDecision::keep),
                           photo("/p/6.cr2", PhotoFormatGroup::raw, PhotoDecision::del)};
    EXPECT_EQ(s.decidedCount(), 5);
}

TEST(SortSessionDecoding, LargeSessionsDecodeWholeOrFailWhole)
{
    SortSession s = session(QUuid::createUuid());
    // Photos whose index is a multiple of 5 stay undecided and the others cycle through the
    // enumerators 0 to 2, so the long list mixes objects with and without a decision member.
    for (int i = 0; i < 7000; ++i)
        s.photos.append(photo(QStringLiteral("/p/Tag %1/IMG_%2.JPG").arg(i / 100).arg(i), PhotoFormatGroup::jpeg,
                              i % 5 ? std::optional(PhotoDecision(i % 3)) : std::nullopt));
    const QByteArray encoded = s.encode();
    expectSameSession(SortSession::decode(encoded), s);

    // One bad photo deep inside the list fails the whole document.
    QByteArray broken = encoded;
    // Matches only the end of sourceURL, the last member of the photo object, because relativePath
    // is followed by a comma. It appends a second fileSize that holds a text.
    broken.replace("IMG_6500.JPG\"}", "IMG_6500.JPG\",\"fileSize\":\"gross\"}");
    // Takes the original numeric fileSize out, so that the text is the only one left and the
    // outcome does not hinge on how duplicate keys are read. The pattern has no decision member,
    // which fits because 6500 is a multiple of 5 and that photo is undecided. Choosing another
    // photo means checking this again.
    broken.replace("{\"captureDate\":\"2024-06-15T09:00:00Z\",\"category\":\"\",\"fileSize\":1234,\"formatGroup\":\"jpeg\","
                   "\"modificationDate\":\"2024-06-15T09:00:01Z\",\"relativePath\":\"Tag 65\\/IMG_6500.JPG\"",
                   "{\"captureDate\":\"2024-06-15T09:00:00Z\",\"category\":\"\",\"formatGroup\":\"jpeg\","
                   "\"modificationDate\":\"2024-06-15T09:00:01Z\",\"relativePath\":\"Tag 65\\/IMG_6500.JPG\"");
    // Both replacements depend on the exact written form and do nothing when it differs; this
    // stops the test if neither of them took effect.
    ASSERT_NE(broken, encoded);
    EXPECT_THROW(SortSession::decode(broken), JsonDecodeError);
}

TEST(SortSessionEncoding, TrashIdentityNumbersAreWrittenExactly)
{
    SortSession s = session(QUuid::createUuid(), {photo("/p/a.jpg")});
    s.trashPreparation = trashPreparation(s.id);
    // These are 2^64 - 1 and 2^63. Neither fits a signed 64-bit integer, and a double would turn
    // the first into 2^64, so the digits come out right only if the numbers are written as
    // unsigned integers.
    s.trashPreparation->entries[0].sourceIdentity.inode = 18'446'744'073'709'551'615ULL;
    s.trashPreparation->entries[0].sourceIdentity.device = 9'223'372'036'854'775'808ULL;
    const QByteArray encoded = s.encode();
    EXPECT_TRUE(encoded.contains("\"inode\":18446744073709551615")) << encoded.toStdString();
    EXPECT_TRUE(encoded.contains("\"device\":9223372036854775808"));
}

TEST(SortSessionEncoding, TextsStartingWithAByteOrderMarkReadBackUnchanged)
{
    // U+FEFF at the start of a text is what a byte order mark looks like; a reader that takes it
    // for one would silently shorten a category, an event name or a folder name on every resume.
    const QString mark(QChar(0xFEFF));
    SortSession s = session(QUuid::createUuid(), {photo(QStringLiteral("/p/") + mark + QStringLiteral("a.jpg"))});
    s.photos[0].category = mark + QStringLiteral("Familie");
    s.eventName = mark + QStringLiteral("Hochzeit");
    s.runFolderName = mark + QStringLiteral("Tavelin – Hochzeit");
    s.trashPreparation = trashPreparation(s.id);
    s.trashPreparation->sourceVolumes[0].name = mark + QStringLiteral("Daten");
    s.trashPreparation->entries[1].message = mark + QStringLiteral("Bitte prüfen");
    // Makes sure that the fixture itself kept the mark when it derived the relative path;
    // otherwise the comparisons below would no longer cover a path that starts with it.
    ASSERT_EQ(s.photos[0].relativePath, mark + QStringLiteral("a.jpg"));

    const QByteArray encoded = s.encode();
    EXPECT_FALSE(encoded.contains("\xEF\xBB\xBF")) << "written as an escape, never raw";
    expectSameSession(SortSession::decode(encoded), s);

    // Journal lines are written and read by SessionEvent and not by the session document, so the
    // same property is checked there separately.
    SessionEvent category;
    category.sequence = 3;
    category.timestamp = utc("2024-06-15T09:05:00Z");
    category.kind = SessionEvent::Kind::category;
    category.sourcePaths = {s.photos[0].sourceURL};
    category.category = mark + QStringLiteral("Familie");
    EXPECT_EQ(SessionEvent::decodeLine(category.line()).category, category.category);

    // Files written before the escape hold the raw bytes; they read back with the mark as well.
    QByteArray old = encoded;
    // Turns the new output into the older form by putting the three UTF-8 bytes of U+FEFF in place
    // of each escape. The search is for lower-case hex digits, as the writer produces them.
    old.replace("\\ufeff", "\xEF\xBB\xBF");
    // Without a successful replacement the next comparison would merely repeat the one on the
    // escaped text.
    ASSERT_TRUE(old.contains("\xEF\xBB\xBF"));
    expectSameSession(SortSession::decode(old), s);
    EXPECT_EQ(SessionEvent::decodeLine(QByteArray(category.line()).replace("\\ufeff", "\xEF\xBB\xBF")).category,
              category.category);
    // A byte order mark before the whole document is still no part of any text.
    expectSameSession(SortSession::decode("\xEF\xBB\xBF" + encoded), s);
}
