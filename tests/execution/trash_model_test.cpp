/*
 * Pins down how trash preparations, entries and receipts are turned into JSON and back, the exact
 * German messages, the totals, and the rules by which two file identities match. Small builders
 * make sample values, from an entry with no optional fields to a preparation with values at the
 * edges of their types. The JSON tests write these in the journal form or the session document
 * form, parse the text, read it back, and compare values, text or both. Several tests search or
 * replace literal pieces of the written text, so the numbers and names in the builders must stay
 * in step with them.
 */
#include "execution/trash/TrashModel.h"

#include <gtest/gtest.h>


#include <limits>
#include <set>

using namespace tavelin;
using Json::Value;

namespace {

// Leaves the bookmark and the optional identifiers unset, so a test sees only those it adds
// itself. The numbers are fixed because the strict reading test looks for texts such as
// "size":31457280 in the output.
FileIdentity sampleIdentity(const QString& path, std::uint64_t inode)
{
    FileIdentity identity;
    identity.path = path;
    identity.device = 64768;
    identity.inode = inode;
    identity.linkCount = 1;
    identity.size = 31457280;
    identity.modificationSeconds = 1718435100;
    identity.modificationNanoseconds = 250000000;
    identity.statusChangeSeconds = 1718435101;
    identity.statusChangeNanoseconds = 500000000;
    // The first digit must not be 0: the matching test overwrites it with 0 to get a different
    // hash.
    identity.sha256 = QStringLiteral("9f2b5c0e4d7a1b3c8e6f0a2d4b6c8e0f1a3b5c7d9e1f2a4b6c8d0e2f4a6b8c0d");
    return identity;
}

// The smallest complete entry: no message, receipt or staging identity. The state stays at its
// default, which is written as "planned"; the strict reading test relies on that text.
TrashEntry plainEntry()
{
    TrashEntry entry;
    entry.id = QUuid::fromString(QStringLiteral("0B7E3A10-2C4D-4E6F-8A9B-C0D1E2F3A4B5"));
    entry.groupID = QUuid::fromString(QStringLiteral("6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E"));
    entry.sourceURL = QStringLiteral("/home/anna/Fotos/Sommer/IMG_0042.CR3");
    entry.stagingURL = QStringLiteral("/home/anna/Tavelin – Sommer/Sicherheitsablage/S/G/E/IMG_0042.CR3");
    entry.sourceIdentity = sampleIdentity(entry.sourceURL, 1311291);
    return entry;
}

// A preparation that uses every optional field, unusual characters and numbers at the edges.
TrashPreparation fullPreparation(double movedAt)
{
    TrashPreparation preparation;
    preparation.sessionID = QUuid::fromString(QStringLiteral("3D2C1B0A-9F8E-4D7C-B6A5-948372615041"));
    preparation.stagingRoot = QStringLiteral("/home/anna/Tavelin – Sommer/Sicherheitsablage/3D2C1B0A-9F8E-4D7C-B6A5-948372615041/");

    TrashEntry first = plainEntry();
    TrashEntry second = plainEntry();
    // Lower case here makes no difference to the value, since a QUuid holds the number and not its
    // spelling.
    second.id = QUuid::fromString(QStringLiteral("a1b2c3d4-0000-4000-8000-00000000000f"));
    second.sourceURL = QStringLiteral("/media/x/Ä \"quoted\" #1%/IMG_1.JPG");
    second.sourceIdentity = sampleIdentity(second.sourceURL, 18446744073709551615ULL);  // above 2^63
    second.sourceIdentity.volumeUUID = QStringLiteral("1234-ABCD");
    // The length is given because the first byte is NUL, where a plain C string would end. Three
    // bytes, a space and the eight letters of "bookmark" make 12.
    second.sourceIdentity.bookmarkData = QByteArray("\x00\x01\xff bookmark", 12);
    second.sourceIdentity.documentIdentifier = QStringLiteral("42");
    second.sourceIdentity.resourceIdentifier = QStringLiteral("<res 1>");
    second.sourceIdentity.generationIdentifier = QStringLiteral("gen\n1");
    second.stagingIdentity = sampleIdentity(second.stagingURL, 7);
    // One above the largest signed 64-bit number, so passing through a signed type would turn it
    // negative.
    second.stagingIdentity->device = 9223372036854775808ULL;  // exactly 2^63
    second.state = TrashTransactionState::trashedConfirmed;
    // The time is a parameter because the two forms keep different precision: the journal has
    // fractions of a millisecond, the document whole seconds.
    second.receipt = TrashReceipt{second.sourceURL, QStringLiteral("/home/anna/.local/share/Trash/files/IMG_1.JPG"),
                                  movedAt, sampleIdentity(QStringLiteral("/t/IMG_1.JPG"), 99)};
    // Differs from sourceURL on purpose, so that mixing up the two fields would show.
    second.receipt->recordedOrigin = QStringLiteral("/mnt/Karte 1/Ä \"quoted\" #1%/IMG_1.JPG");
    second.message = QStringLiteral("Grund: „x“ / \\ \t");
    // The order matters: other tests take entries[1] as the one with a receipt, and the text
    // replacements hit the plain entry first.
    preparation.entries = {first, second};
    preparation.sourceVolumes = {SourceVolumeSummary{QStringLiteral("UUID-1"), QStringLiteral("Daten"), QStringLiteral("ext4"), true, false},
                                 SourceVolumeSummary{QStringLiteral("/media/x"), QStringLiteral("SD"), QStringLiteral("exfat"), true, true}};
    preparation.sameVolumeAsSource = true;
    return preparation;
}

// The journal's form of a value (U+FEFF kept raw), and the session document's (escaped).
template <typename T, typename... Dates>
std::string journalText(const T& value, Dates... dates)
{
    std::string text;
    JsonWriter json(text, JsonWriter::ByteOrderMark::raw);
    value.write(json, dates...);
    return text;
}

std::string documentText(const TrashPreparation& preparation)
{
    std::string text;
    JsonWriter json(text);
    preparation.write(json, TrashDateCoding::isoText);
    return text;
}

// Requires an object, as the result of object() is dereferenced without a check. The set leaves
// out the order of the keys, so the tests using it check only which ones are present.
std::set<std::string> keysOf(const Value& value)
{
    std::set<std::string> keys;
    for (const auto& [key, element] : *value.object())
        keys.insert(key);
    return keys;
}

}  // namespace

TEST(TrashModelJson, JournalFormRoundTripsEveryFieldExactly)
{
    const TrashPreparation preparation = fullPreparation(1718437500123.456);
    const std::string text = journalText(preparation, TrashDateCoding::milliseconds);
    const TrashPreparation back = TrashPreparation::read(Json::parse(text), TrashDateCoding::milliseconds);
    EXPECT_EQ(back, preparation);
    // Writing what was read gives the same bytes: the journal's hash check depends on it.
    EXPECT_EQ(journalText(back, TrashDateCoding::milliseconds), text);
    // The text itself is searched because a writer and a reader that shared one mistake would
    // still round-trip. These two numbers are above 2^63 - 1 and must appear as plain unsigned
    // digits.
    EXPECT_NE(text.find("\"inode\":18446744073709551615"), std::string::npos);
    EXPECT_NE(text.find("\"device\":9223372036854775808"), std::string::npos);
    EXPECT_NE(text.find("\"movedAt\":1718437500123.456"), std::string::npos);
    EXPECT_NE(text.find("\"sessionID\":\"3D2C1B0A-9F8E-4D7C-B6A5-948372615041\""), std::string::npos);
    // The en dash is the three UTF-8 bytes e2 80 93, each percent-encoded, and the slashes then
    // get JSON's backslash.
    EXPECT_NE(text.find("file:\\/\\/\\/home\\/anna\\/Tavelin%20%E2%80%93%20Sommer\\/"), std::string::npos);
    // The bytes 00 01 ff give AAH/ in Base64, whose slash is escaped like any other in the JSON
    // text.
    EXPECT_NE(text.find("\"bookmarkData\":\"AAH\\/IGJvb2ttYXJr\""), std::string::npos);
    EXPECT_NE(text.find("\"recordedOrigin\":\"file:\\/\\/\\/mnt\\/Karte%201\\/"), std::string::npos) << text;
}

TEST(TrashModelJson, OddValuesAreWrittenTheSameAfterReadingBack)
{
    // The journal re-encodes every line it reads and hashes that; a value whose text changed on
    // the way through would make its own line unverifiable.
    QList<TrashEntry> entries = fullPreparation(1718437500123.456).entries;
    // Starts from the second entry because only that one has a receipt, which is dereferenced
    // below.
    TrashEntry odd = entries[1];
    odd.message = QStringLiteral("control \x01 \"/\\ ") + QChar(0xFEFF);
    odd.sourceURL = QStringLiteral("/a/b/[d]?e#f%20g\u00e4");
    odd.stagingURL = QStringLiteral("/") + QChar(0xFFFE) + QStringLiteral("/ä😀/");
    odd.sourceIdentity.size = -1;
    // The smallest signed 64-bit number has no positive counterpart in that type, so its digits
    // cannot be read as a signed number first and negated afterwards.
    odd.sourceIdentity.modificationNanoseconds = std::numeric_limits<std::int64_t>::min();
    odd.sourceIdentity.path = QString();
    odd.receipt->movedAt = 0.1;
    odd.receipt->resultingURL = QStringLiteral("/Trash/files/IMG 1 (2).JPG");
    entries.append(odd);
    for (const TrashEntry& entry : entries) {
        // The document form drops the fraction of movedAt at the first writing: 1718437500123.456
        // becomes 2024-06-15T07:45:00Z. From then on the text must stay the same, which is why
        // texts are compared here and not entries.
        for (const TrashDateCoding dates : {TrashDateCoding::milliseconds, TrashDateCoding::isoText}) {
            const std::string text = journalText(entry, dates);
            EXPECT_EQ(journalText(TrashEntry::read(Json::parse(text), dates), dates), text) << text;
        }
    }
}

TEST(TrashModelJson, SessionDocumentFormUsesIsoDates)
{
    // Whole seconds in the document, so the fraction of a journal timestamp is not kept there.
    const TrashPreparation preparation = fullPreparation(1718437500000.0);
    const std::string text = documentText(preparation);
    EXPECT_NE(text.find("\"movedAt\":\"2024-06-15T07:45:00Z\""), std::string::npos) << text;
    const TrashPreparation back = TrashPreparation::read(Json::parse(text), TrashDateCoding::isoText);
    EXPECT_EQ(back, preparation);

    // 999.9 ms past the second shows that the fraction is cut off: rounding to the nearest second
    // would give 1718437501000 instead.
    const TrashPreparation fractional = fullPreparation(1718437500999.9);
    const TrashPreparation fractionalBack =
        TrashPreparation::read(Json::parse(documentText(fractional)), TrashDateCoding::isoText);
    EXPECT_EQ(fractionalBack.entries[1].receipt->movedAt, 1718437500000.0);
}

TEST(TrashModelJson, AbsentOptionalFieldsAreLeftOutAndReadBackAbsent)
{
    const Value value = Json::parse(journalText(plainEntry(), TrashDateCoding::milliseconds));
    // Compares the complete set of keys, so an absent field written as null would fail here,
    // although reading would accept it.
    EXPECT_EQ(keysOf(value), (std::set<std::string>{"groupID", "id", "sourceIdentity", "sourceURL", "stagingURL", "state"}));
    EXPECT_EQ(keysOf(Json::require(*value.object(), "sourceIdentity")),
              (std::set<std::string>{"device", "inode", "linkCount", "modificationNanoseconds", "modificationSeconds", "path",
                                     "sha256", "size", "statusChangeNanoseconds", "statusChangeSeconds"}));
    EXPECT_EQ(TrashEntry::read(value, TrashDateCoding::milliseconds), plainEntry());

    // Null counts as absent as well.
    Json::Object withNulls = *value.object();
    withNulls["message"] = Value(nullptr);
    withNulls["receipt"] = Value(nullptr);
    EXPECT_EQ(TrashEntry::read(Value(withNulls), TrashDateCoding::milliseconds), plainEntry());

    // A receipt of a build that kept no recorded origin reads back without one.
    TrashEntry trashed = plainEntry();
    // Only the first four members are given; recordedOrigin keeps its default, and the key check
    // below shows that it is then not written.
    trashed.receipt =
        TrashReceipt{trashed.sourceURL, QStringLiteral("/t/files/IMG_0042.CR3"), 1.5, trashed.sourceIdentity};
    const Value withReceipt = Json::parse(journalText(trashed, TrashDateCoding::milliseconds));
    EXPECT_EQ(keysOf(Json::require(*withReceipt.object(), "receipt")),
              (std::set<std::string>{"identity", "movedAt", "resultingURL", "sourceURL"}));
    EXPECT_EQ(TrashEntry::read(withReceipt, TrashDateCoding::milliseconds), trashed);
}

TEST(TrashModelJson, ReadingIsStrictAboutRequiredValuesAndLenientAboutUnknownKeys)
{
    const std::string good = journalText(fullPreparation(1.5), TrashDateCoding::milliseconds);
    // Returns a copy of the good text with the first occurrence of one piece exchanged. For keys
    // that occur more than once, the sorted output and the entry order decide which one that is.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        // Without this a piece that the writer no longer produces would go unnoticed as the cause;
        // replace would then throw std::out_of_range for npos.
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };

    struct Case {
        const char* name;
        std::string text;
    };
    // Each replacement must leave well-formed JSON, because Json::parse runs inside the
    // expectation below and a syntax error could pass for the intended refusal. So linkCount goes
    // together with its comma, and the rest of the old URL becomes the text of an unknown key x.
    const Case bad[] = {
        {"state not one of the ten names", replaced("\"state\":\"planned\"", "\"state\":\"planed\"")},
        {"state in other case", replaced("\"state\":\"planned\"", "\"state\":\"Planned\"")},
        {"negative inode", replaced("\"inode\":1311291", "\"inode\":-1")},
        {"fractional size", replaced("\"size\":31457280", "\"size\":31457280.5")},
        {"size as text", replaced("\"size\":31457280", "\"size\":\"31457280\"")},
        {"missing required key", replaced("\"linkCount\":1,", "")},
        {"relative file URL", replaced("\"sourceURL\":\"file:", "\"sourceURL\":\"IMG.JPG\",\"x\":\"")},
        {"not a UUID", replaced("\"groupID\":\"6F1C2D3E", "\"groupID\":\"XF1C2D3E")},
        {"boolean as number", replaced("\"sameVolumeAsSource\":true", "\"sameVolumeAsSource\":1")},
        {"bookmark not Base64", replaced("\"bookmarkData\":\"AAH", "\"bookmarkData\":\"*AH")},
    };
    for (const Case& c : bad) {
        EXPECT_THROW(TrashPreparation::read(Json::parse(c.text), TrashDateCoding::milliseconds), JsonDecodeError)
            << c.name;
    }

    // Unknown keys anywhere are ignored; UUIDs may come in lower case and are written upper case.
    std::string lenient = replaced("\"sessionID\":\"3D2C1B0A-9F8E-4D7C-B6A5-948372615041\"",
                                   "\"sessionID\":\"3d2c1b0a-9f8e-4d7c-b6a5-948372615041\",\"zz\":[1,{\"a\":null}]");
    // 15 is the length of "inode":1311291 with its quotes, so the number is put back unchanged and
    // an unknown key follows it, this time inside a nested identity.
    lenient = lenient.replace(lenient.find("\"inode\":1311291"), 15, "\"inode\":1311291,\"birth\":5");
    const TrashPreparation read = TrashPreparation::read(Json::parse(lenient), TrashDateCoding::milliseconds);
    EXPECT_EQ(read, fullPreparation(1.5));
    // Writing gives the original text again, so the unknown keys are dropped and not carried
    // along.
    EXPECT_EQ(journalText(read, TrashDateCoding::milliseconds), good);
}

TEST(TrashModelJson, EveryStateRoundTripsThroughItsCaseName)
{
    // Collecting the names in a set makes the comparison below independent of their order, while a
    // renamed or missing state still shows.
    std::set<QString> names;
    for (const TrashTransactionState state : allTrashTransactionStates) {
        names.insert(toRaw(state));
        EXPECT_EQ(trashTransactionStateFromRaw(toRaw(state)), state);
    }
    EXPECT_EQ(names, (std::set<QString>{"planned", "stagingIntent", "stagedVerified", "deferred", "trashIntent", "trashedConfirmed",
                                        "cleanupIntent", "stageCleaned", "needsReview", "failed"}));
    EXPECT_FALSE(trashTransactionStateFromRaw(QStringLiteral("")).has_value());
}

TEST(TrashModelTexts, ErrorMessagesAndVolumeDescriptionsAreExact)
{
    using K = TrashTransactionError::Kind;
    const struct {
        K kind;
        // Usually a file, volume or group name placed in the sentence. For insufficientStorage it
        // is the whole message, for journalUnavailable the part after the colon, and the last two
        // kinds have a fixed text without it.
        const char* payload;
        const char* text;
    } cases[] = {
        {K::fileUnavailable, "IMG_1.JPG", "„IMG_1.JPG“ ist nicht mehr erreichbar."},
        {K::unsupportedItem, "link.JPG", "„link.JPG“ ist keine unterstützte reguläre Datei."},
        {K::multipleHardLinks, "a.CR2", "„a.CR2“ besitzt mehrere Hardlinks und wurde aus Sicherheitsgründen ausgeschlossen."},
        {K::sourceChanged, "a.CR2", "Das Original „a.CR2“ wurde seit der Sicherheitskopie verändert."},
        {K::stagingChanged, "a.CR2", "Die Sicherheitskopie von „a.CR2“ fehlt oder wurde verändert."},
        {K::stagingCollision, "a.CR2", "Für „a.CR2“ existiert bereits ein unerwartetes Stagingziel."},
        {K::insufficientStorage, "Zu wenig Speicher.", "Zu wenig Speicher."},
        {K::unsupportedVolume, "SD", "Der Papierkorb wird auf dem Volume „SD“ nicht zuverlässig unterstützt."},
        {K::journalUnavailable, "Datei konnte nicht erstellt werden.",
         "Das Sicherheitsjournal ist nicht dauerhaft verfügbar: Datei konnte nicht erstellt werden."},
        {K::transactionNeedsReview, "Gruppe", "„Gruppe“ benötigt eine manuelle Prüfung. Es wird nichts automatisch fortgesetzt."},
        {K::receiptInvalid, "a.CR2", "Der Papierkorb-Nachweis für „a.CR2“ konnte nicht verifiziert werden."},
        {K::journalCorrupt, "", "Das Sicherheitsjournal ist unvollständig oder beschädigt. Es wird nichts automatisch verändert."},
        {K::transactionAlreadyRunning, "", "Eine andere destruktive Tavelin-Sitzung läuft bereits."},
    };
    for (const auto& c : cases) {
        const TrashTransactionError error(c.kind, QString::fromUtf8(c.payload));
        EXPECT_EQ(error.description(), QString::fromUtf8(c.text));
        // what() must give the same text as description(), byte for byte in UTF-8.
        EXPECT_STREQ(error.what(), c.text);
    }
    EXPECT_EQ(TrashTransactionError::journalUnavailable(TrashTransactionError::journalVolumeDetail()).description(),
              QStringLiteral("Das Sicherheitsjournal ist nicht dauerhaft verfügbar: Das Journal muss auf einem lokalen, "
                             "nicht entfernbaren Volume liegen."));

    const struct {
        // Within each summary the first flag means local and the second removable. The name, such
        // as "Daten", does not appear in the description, which starts with the file system.
        SourceVolumeSummary volume;
        const char* text;
    } volumes[] = {
        {{"a", "Daten", "ext4", true, false}, "ext4 · lokal"},
        {{"b", "SD", "exfat", true, true}, "exfat · lokal · entfernbar"},
        {{"c", "NAS", "nfs4", false, true}, "nfs4 · Netzwerk · entfernbar"},
        {{"d", "NAS", "nfs4", false, false}, "nfs4 · Netzwerk"},
    };
    for (const auto& v : volumes)
        EXPECT_EQ(v.volume.description(), QString::fromUtf8(v.text));
}

TEST(TrashModel, CountsAndTotals)
{
    TrashPreparation empty;
    EXPECT_EQ(empty.needsReviewCount(), 0);
    EXPECT_EQ(empty.totalBytes(), 0);

    TrashPreparation preparation;
    const TrashTransactionState states[] = {TrashTransactionState::needsReview, TrashTransactionState::failed,
                                            TrashTransactionState::stagedVerified, TrashTransactionState::needsReview};
    // Sizes of 1, 1000, 1000000 and 1000000000 each leave their own digit in the sum 1001001001,
    // so an entry left out or counted twice can be told from the total. Failed entries and those
    // needing review count towards the bytes too.
    qint64 size = 1;
    for (const TrashTransactionState state : states) {
        TrashEntry entry = plainEntry();
        entry.state = state;
        entry.sourceIdentity.size = size;
        size *= 1000;
        preparation.entries.append(entry);
    }
    EXPECT_EQ(preparation.needsReviewCount(), 2);
    EXPECT_EQ(preparation.totalBytes(), 1001001001);

    TrashEntry a = plainEntry();
    TrashEntry b = plainEntry();
    b.message = QString();
    EXPECT_NE(a, b);  // an empty message is still a message
}

TEST(FileIdentityMatching, FollowsTheFieldRules)
{
    const FileIdentity base = sampleIdentity(QStringLiteral("/a/IMG_1.JPG"), 100);
    // Works on a copy, so base stays untouched and a case differs from it only in what its lambda
    // sets.
    const auto changed = [&](auto change) {
        FileIdentity other = base;
        change(other);
        return other;
    };
    struct Case {
        const char* name;
        FileIdentity other;
        // The result with the second argument of matches false; the next field is the result with
        // it true. Only device and inode differ between the two in this table: they must agree at
        // first but may change across a restart.
        bool matches;
        bool matchesAfterRestart;
    };
    const Case cases[] = {
        {"identical", base, true, true},
        {"other path, link count, bookmark", changed([](FileIdentity& o) {
             o.path = QStringLiteral("/b/x");
             o.linkCount = 2;
             o.bookmarkData = QByteArray("b");
         }),
         true, true},
        {"size", changed([](FileIdentity& o) { o.size += 1; }), false, false},
        {"modification seconds", changed([](FileIdentity& o) { o.modificationSeconds += 1; }), false, false},
        {"modification nanoseconds only", changed([](FileIdentity& o) { o.modificationNanoseconds += 1; }), false, false},
        {"status change seconds", changed([](FileIdentity& o) { o.statusChangeSeconds += 1; }), false, false},
        {"status change nanoseconds", changed([](FileIdentity& o) { o.statusChangeNanoseconds += 1; }), false, false},
        {"hash", changed([](FileIdentity& o) { o.sha256[0] = QLatin1Char('0'); }), false, false},
        {"volume UUID on one side only", changed([](FileIdentity& o) { o.volumeUUID = QStringLiteral("V"); }), true, true},
        {"document identifier on one side only", changed([](FileIdentity& o) { o.documentIdentifier = QStringLiteral("1"); }),
         true, true},
        {"device", changed([](FileIdentity& o) { o.device += 1; }), false, true},
        {"inode", changed([](FileIdentity& o) { o.inode += 1; }), false, true},
        {"resource identifier on one side only", changed([](FileIdentity& o) { o.resourceIdentifier = QStringLiteral("r"); }),
         true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base.matches(c.other, false), c.matches) << c.name;
        // Matching must not depend on which identity is asked, which matters most where an
        // identifier is present on one side only.
        EXPECT_EQ(c.other.matches(base, false), c.matches) << c.name << " (reversed)";
        EXPECT_EQ(base.matches(c.other, true), c.matchesAfterRestart) << c.name << " after restart";
    }

    // Optional identifiers present on both sides must agree.
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*set)(FileIdentity&, const QString&);
        bool checkedAfterRestart;
    } both[] = {
        {"volume UUID", [](FileIdentity& o, const QString& v) { o.volumeUUID = v; }, true},
        {"document identifier", [](FileIdentity& o, const QString& v) { o.documentIdentifier = v; }, true},
        {"generation identifier", [](FileIdentity& o, const QString& v) { o.generationIdentifier = v; }, true},
        {"resource identifier", [](FileIdentity& o, const QString& v) { o.resourceIdentifier = v; }, false},
    };
    for (const auto& field : both) {
        FileIdentity left = base;
        FileIdentity right = base;
        field.set(left, QStringLiteral("one"));
        field.set(right, QStringLiteral("one"));
        // Equal values must match first; otherwise the refusal after the next change could have
        // another cause.
        EXPECT_TRUE(left.matches(right, false)) << field.name;
        field.set(right, QStringLiteral("two"));
        EXPECT_FALSE(left.matches(right, false)) << field.name;
        // The expectation is the negated flag: a differing resource identifier, whose flag is
        // false, has to match after a restart, while the other three still have to prevent it.
        EXPECT_EQ(left.matches(right, true), !field.checkedAfterRestart) << field.name;
    }
}
