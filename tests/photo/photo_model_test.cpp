/*
 * Fixes the texts and JSON in which photo data is stored, along with the sorting of files by
 * extension and the German labels. Values are turned into JSON, read back and compared; where the
 * exact form matters, the stored bytes are compared as well, which pins key names, key order and
 * escaped slashes. Documents with a single defect must be refused with a decode error rather than
 * read with a guessed value. The sample photo is the common starting point for the photo
 * documents, both good and spoiled.
 */
#include "support/StoredJson.h"
#include "photo/PhotoModel.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

using namespace tavelin;
using namespace tavelin::test;

TEST(PhotoModel, RawValuesMatchExactly)
{
    EXPECT_EQ(fromRaw<PhotoDecision>("keep"), PhotoDecision::keep);
    // "delete" is a C++ keyword, so the enumerator has another name than its stored text.
    EXPECT_EQ(fromRaw<PhotoDecision>("delete"), PhotoDecision::del);
    EXPECT_EQ(fromRaw<PhotoDecision>("Keep"), std::nullopt);
    // Neither case nor blanks are forgiven: a text that differs at all gives no value.
    EXPECT_EQ(fromRaw<PhotoDecision>("keep "), std::nullopt);
    // The stored text of a phase is the German one, and the enumerator's own name is not accepted
    // in its place.
    EXPECT_EQ(fromRaw<SortPhase>("preparing"), std::nullopt);
    EXPECT_EQ(fromRaw<SortPhase>("Vorbereitung"), SortPhase::preparing);
    // "Prüfen" composed and decomposed are the same text.
    EXPECT_EQ(fromRaw<SortPhase>(QString::fromUtf8("Pr\xC3\xBC" "fen")), SortPhase::verifying);
    // Here the ü is a u followed by the combining mark U+0308, which a comparison unit by unit
    // would find different. The literals are split before "fen" because f and e are hex digits and
    // would be read as part of the escape.
    EXPECT_EQ(fromRaw<SortPhase>(QString::fromUtf8("Pru\xCC\x88" "fen")), SortPhase::verifying);
    EXPECT_EQ(fromRaw<AppRoute>("trashConfirmation"), AppRoute::trashConfirmation);
    EXPECT_EQ(fromRaw<SortOperationMode>("organizeAndTrash"), SortOperationMode::organizeAndTrash);

    // Every case survives the trip through its raw text.
    for (auto v : allPhotoDecisions) EXPECT_EQ(fromRaw<PhotoDecision>(toRaw(v)), v);
    for (auto v : allFormatReviewChoices) EXPECT_EQ(fromRaw<FormatReviewChoice>(toRaw(v)), v);
    for (auto v : allSortOperationModes) EXPECT_EQ(fromRaw<SortOperationMode>(toRaw(v)), v);
    for (auto v : allVerificationModes) EXPECT_EQ(fromRaw<VerificationMode>(toRaw(v)), v);
    for (auto v : allTransferModes) EXPECT_EQ(fromRaw<TransferMode>(toRaw(v)), v);
    for (auto v : allDiscardHandlings) EXPECT_EQ(fromRaw<DiscardHandling>(toRaw(v)), v);
}

TEST(PhotoModel, ExtensionDecidesTheFormat)
{
    struct Case {
        const char* name;
        PhotoFormatGroup expected;
    };
    // What counts is the text after the last dot of the last path component, in any case.
    // "archive.tar.jpg" is thus a JPEG, while "/folder.jpg/file" is not, since its dot belongs to
    // the folder. A bare "jpg" has no extension, and "IMG." has an empty one.
    const Case cases[] = {
        {"IMG.JPG", PhotoFormatGroup::jpeg},       {"x.Jpe", PhotoFormatGroup::jpeg},
        {"a.JpEg", PhotoFormatGroup::jpeg},        {"archive.tar.jpg", PhotoFormatGroup::jpeg},
        {"/a.b/IMG_1.CR3", PhotoFormatGroup::raw}, {"DSC_1.nef", PhotoFormatGroup::raw},
        {"x.3FR", PhotoFormatGroup::raw},          {"IMG.HEIC", PhotoFormatGroup::other},
        {"notes.txt", PhotoFormatGroup::other},    {"jpg", PhotoFormatGroup::other},
        {"IMG.", PhotoFormatGroup::other},         {"/folder.jpg/file", PhotoFormatGroup::other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhotoFormat::classify(QString::fromUtf8(c.name)), c.expected) << c.name;
    EXPECT_EQ(PhotoFormat::jpegExtensions().size(), 3);
    // The table above tries only a few RAW extensions; the count also notices one that is added or
    // dropped elsewhere in the list.
    EXPECT_EQ(PhotoFormat::rawExtensions().size(), 25);
}

namespace {

// The decision stays unset. The path holds a blank, an umlaut and a "#", all of which must be
// escaped in a URL, and both dates are whole seconds, as the stored text shows no fractions.
PhotoItem samplePhoto()
{
    PhotoItem p;
    p.sourceURL = QStringLiteral("/tmp/Day 1/Ä#1.JPG");
    p.captureDate = QDateTime::fromSecsSinceEpoch(1718435100, Qt::UTC);
    p.formatGroup = PhotoFormatGroup::jpeg;
    p.category = QStringLiteral("Details");
    // Above 4,294,967,295, so a size squeezed through 32 bits would not come back equal.
    p.fileSize = 5'000'000'000LL;
    p.modificationDate = QDateTime::fromSecsSinceEpoch(1718435200, Qt::UTC);
    p.relativePath = QStringLiteral("Day 1/Ä#1.JPG");
    return p;
}

}  // namespace

TEST(PhotoModel, PhotoItemJsonRoundTripsAndLeavesOutAbsentDecision)
{
    PhotoItem p = samplePhoto();
    QJsonObject json = qtObject(p);
    EXPECT_FALSE(json.contains("decision"));
    // Unescaped, the "#" would start a URL fragment and the path would end at "Day 1/Ä".
    EXPECT_EQ(json.value("sourceURL").toString(), "file:///tmp/Day%201/%C3%84%231.JPG");
    EXPECT_EQ(json.value("captureDate").toString(), "2024-06-15T07:05:00Z");
    EXPECT_EQ(readStoredObject<PhotoItem>(qtBytes(json)), p);

    p.decision = PhotoDecision::del;
    json = qtObject(p);
    EXPECT_EQ(json.value("decision").toString(), "delete");
    EXPECT_EQ(readStoredObject<PhotoItem>(qtBytes(json)), p);

    // A null decision reads like a missing one, and keys the reader does not know are passed over.
    QJsonObject withNull = qtObject(samplePhoto());
    withNull.insert("decision", QJsonValue::Null);
    withNull.insert("unknownKey", 1);
    EXPECT_EQ(readStoredObject<PhotoItem>(qtBytes(withNull)).decision, std::nullopt);
}

TEST(PhotoModel, PhotoItemDocumentsThatMustFail)
{
    const QJsonObject good = qtObject(samplePhoto());
    struct Case {
        const char* what;
        std::function<void(QJsonObject&)> spoil;
    };
    // A decision with the wrong text is an error, unlike a null one, which means undecided. Sizes
    // are neither rounded nor converted from text, a source must be an absolute file URL, and a
    // date needs its time.
    const Case cases[] = {
        {"missing category", [](QJsonObject& o) { o.remove("category"); }},
        {"missing relativePath", [](QJsonObject& o) { o.remove("relativePath"); }},
        {"decision Delete", [](QJsonObject& o) { o.insert("decision", "Delete"); }},
        {"formatGroup unknown", [](QJsonObject& o) { o.insert("formatGroup", "heic"); }},
        {"fileSize fraction", [](QJsonObject& o) { o.insert("fileSize", 1.5); }},
        {"fileSize text", [](QJsonObject& o) { o.insert("fileSize", "12"); }},
        {"web URL", [](QJsonObject& o) { o.insert("sourceURL", "http://x/y"); }},
        {"relative URL", [](QJsonObject& o) { o.insert("sourceURL", "x.jpg"); }},
        {"date only", [](QJsonObject& o) { o.insert("captureDate", "2024-06-15"); }},
    };
    for (const Case& c : cases) {
        // Each case spoils a fresh copy, so the one defect it names is the only reason for the
        // refusal.
        QJsonObject spoiled = good;
        c.spoil(spoiled);
        EXPECT_THROW(readStoredObject<PhotoItem>(qtBytes(spoiled)), JsonDecodeError) << c.what;
    }
}

TEST(PhotoModel, ExecutionRecordAndOptionsJson)
{
    const ExecutionRecord bare{"/src/a.jpg", std::nullopt, ExecutionActionStatus::completed, 42, std::nullopt};
    const QJsonObject json = qtObject(bare);
    // QJsonObject returns its keys sorted. The two absent optionals leave no key behind, not even
    // one with a null.
    EXPECT_EQ(json.keys(), (QStringList{"sourcePath", "status", "verifiedSize"}));
    EXPECT_EQ(readStoredObject<ExecutionRecord>(qtBytes(json)), bare);
    // The zero-space form, the sorted keys and the "\/" for each slash are part of what is
    // compared; a round trip alone would not notice a change in them.
    EXPECT_EQ(storedBytes(bare), QByteArray(R"({"sourcePath":"\/src\/a.jpg","status":"completed","verifiedSize":42})"));

    const ExecutionRecord full{"/src/a.jpg", QString("/dst/a.jpg"), ExecutionActionStatus::failed, 0, QString("Fehler")};
    EXPECT_EQ(readStoredObject<ExecutionRecord>(storedBytes(full)), full);
    QJsonObject badStatus = qtObject(full);
    badStatus.insert("status", "done");
    EXPECT_THROW(readStoredObject<ExecutionRecord>(qtBytes(badStatus)), JsonDecodeError);

    const SortOptions options{"/dst/Run",
                              "Sommerfest",
                              false,
                              SortOperationMode::moveOriginals,
                              VerificationMode::sha256,
                              ResultFolderPlace{"/dst/Run", "8:17", QString("1234-ABCD"), {}, {}},
                              {},
                              ResultFolderPlace{"/src", "8:1", QString("0A1B-2C3D"), {}, {}}};
    // Only five members are written. The two folder places set above must not appear here.
    EXPECT_EQ(storedBytes(options), QByteArray(R"({"destinationRoot":"file:\/\/\/dst\/Run","eventName":"Sommerfest",)"
                                               R"("groupByDate":false,"operationMode":"moveOriginals","verificationMode":"sha256"})"));
    // The result cannot equal the original as a whole, because the two places are lost on the way,
    // so the members are compared one by one.
    const SortOptions back = readStoredObject<SortOptions>(storedBytes(options));
    EXPECT_EQ(back.destinationRoot, options.destinationRoot);
    EXPECT_EQ(back.eventName, options.eventName);
    EXPECT_EQ(back.groupByDate, options.groupByDate);
    EXPECT_EQ(back.operationMode, options.operationMode);
    EXPECT_EQ(back.verificationMode, options.verificationMode);
    EXPECT_EQ(back.madeResultFolder, std::nullopt) << "the session keeps it, not the options";
    EXPECT_EQ(back.photoFolder, std::nullopt) << "the session keeps it, not the options";

    // Where the drive and the folder are found again: its path on the file system, and the folder's
    // inode and birth (the birth is absent where the file system keeps none).
    const ResultFolderPlace found{"/media/u/DISK/Ergebnis", "8:17", QString("1234-ABCD"), QString("/Ergebnis"),
                                  Volumes::FolderIdentity{18'446'744'073'709'551'615ULL, 1'718'442'245'123'456'789LL}};
    // The inode is known although the birth is not: the two are optional independently of each
    // other.
    const ResultFolderPlace unborn{"/tmp/Ergebnis", "0:52", std::nullopt, QString("/Ergebnis"),
                                   Volumes::FolderIdentity{12, std::nullopt}};
    // A share without a UUID: its type and source as the mount table lists them.
    const ResultFolderPlace share{"/mnt/nas/Ergebnis",
                                  "0:61",
                                  std::nullopt,
                                  QString("/Ergebnis"),
                                  Volumes::FolderIdentity{12, std::nullopt},
                                  QString("nfs4"),
                                  QString("nas:/export")};
    // A result folder made on it: the token its marker carries.
    ResultFolderPlace marked = share;
    // Differs from the share in this one member, so the stored bytes of the two below differ only
    // by the token's key.
    marked.markerToken = QString("00112233445566778899aabbccddeeff");
    // Runs from a place with only its folder, device and perhaps a UUID up to one with a token, so
    // that every mix of present and absent members here must read back equal.
    for (const ResultFolderPlace& place :
         {ResultFolderPlace{"/media/u/DISK/Ergebnis", "8:17", QString("1234-ABCD"), {}, {}},
          ResultFolderPlace{"/tmp/Ergebnis", "0:52", std::nullopt, {}, {}}, found, unborn, share, marked}) {
        EXPECT_EQ(readStoredObject<ResultFolderPlace>(storedBytes(place)), place);
    }
    EXPECT_EQ(
        storedBytes(ResultFolderPlace{"/media/u/DISK/Ergebnis", "8:17", QString("1234-ABCD"), {}, {}}),
        QByteArray(R"({"device":"8:17","fileSystemUUID":"1234-ABCD","folder":"file:\/\/\/media\/u\/DISK\/Ergebnis"})"));
    // The inode is 2^64 - 1 and the birth lies far above 2^53, the point from which a double no
    // longer holds every whole number. Both must be written digit for digit. The path inside the
    // file system is stored as a file URL too, just like the folder.
    EXPECT_EQ(
        storedBytes(found),
        QByteArray(R"({"device":"8:17","fileSystemUUID":"1234-ABCD","folder":"file:\/\/\/media\/u\/DISK\/Ergebnis",)"
                   R"("folderBirth":1718442245123456789,"folderInode":18446744073709551615,)"
                   R"("pathInFileSystem":"file:\/\/\/Ergebnis"})"));
    // Without a UUID or a birth those keys are missing, and the type and source of the mount are
    // written instead.
    EXPECT_EQ(storedBytes(share),
              QByteArray(R"({"device":"0:61","fileSystemType":"nfs4","folder":"file:\/\/\/mnt\/nas\/Ergebnis",)"
                         R"("folderInode":12,"mountSource":"nas:\/export","pathInFileSystem":"file:\/\/\/Ergebnis"})"));
    EXPECT_EQ(storedBytes(marked),
              QByteArray(R"({"device":"0:61","fileSystemType":"nfs4","folder":"file:\/\/\/mnt\/nas\/Ergebnis",)"
                         R"("folderInode":12,"markerToken":"00112233445566778899aabbccddeeff",)"
                         R"("mountSource":"nas:\/export","pathInFileSystem":"file:\/\/\/Ergebnis"})"));

    const FileFingerprint fingerprint{"a/b.jpg", 7, QDateTime::fromSecsSinceEpoch(5, Qt::UTC)};
    // The relative path stays plain text with escaped slashes, unlike the absolute folders above,
    // which become file URLs.
    EXPECT_EQ(storedBytes(fingerprint),
              QByteArray(R"({"fileSize":7,"modificationDate":"1970-01-01T00:00:05Z","relativePath":"a\/b.jpg"})"));
    EXPECT_EQ(readStoredObject<FileFingerprint>(storedBytes(fingerprint)), fingerprint);
}

TEST(PhotoModel, FeedbackTitleCountsFiles)
{
    struct Case {
        PhotoDecision decision;
        qint64 count;
        const char* expected;
    };
    // Only a count of one takes the singular, so zero files reads "Dateien". A thousand is written
    // without a separator.
    const Case cases[] = {
        {PhotoDecision::keep, 2, "Behalten · JPEG + RAW · 2 Dateien"},
        {PhotoDecision::maybe, 1, "Vielleicht · JPEG + RAW · 1 Datei"},
        {PhotoDecision::del, 0, "Aussortiert · JPEG + RAW · 0 Dateien"},
        {PhotoDecision::keep, 1000, "Behalten · JPEG + RAW · 1000 Dateien"},
    };
    // The id can be random because the title does not show it.
    for (const Case& c : cases)
        EXPECT_EQ(DecisionFeedback({QUuid::createUuid(), c.decision, "JPEG + RAW", c.count}).title(),
                  QString::fromUtf8(c.expected));
    // The same decision has two texts: one names the folder on disk, the other is shown over the
    // photo.
    EXPECT_EQ(folderName(PhotoDecision::maybe), "Prüfen");
    EXPECT_EQ(overlayLabel(PhotoDecision::maybe), "Vielleicht");
}
