// The session's direct JSON writer and its fast readers must agree byte for byte and value for
// value with the general helpers they stand in for.

#include "SessionFixtures.h"

#include "platform/Json.h"
#include "session/SessionJson.h"
#include "session/SortSession.h"

using namespace tavelin;
using namespace tavelin::test;

namespace {

// Names that tempt a hand-written escaper to differ. The first holds the 94 printable ASCII
// characters other than the slash, which would split the name when it is used as one folder of a
// path.
QStringList trickyNames()
{
    QStringList names;
    QString ascii;
    for (int c = 0x20; c < 0x7F; ++c) {
        if (c != '/')
            ascii.append(QChar(c));
    }
    // Among them are a combining accent, a character outside the 16-bit range, control characters,
    // text that looks percent-encoded, and U+FEFF at both ends of a name.
    names << ascii << QStringLiteral("Grün Bäume ß") << QStringLiteral("Cafe\u0301") << QStringLiteral("\U0001F4F7 Foto")
          << QStringLiteral("a\tb\nc\u0001\u001f\u007f") << QStringLiteral("%41%2F%zz") << QStringLiteral("日本語")
          << QStringLiteral("\"quoted\" \\back\\") << (QChar(0xFEFF) + QStringLiteral("Hochzeit\uFEFF"));
    return names;
}

}  // namespace

TEST(SessionJson, DirectWriterMatchesTheGeneralWriter)
{
    SortSession s = session(QUuid::createUuid());
    s.sourceFolder = QStringLiteral("/");
    int n = 0;
    for (const QString& name : trickyNames()) {
        // The nine names give n from 0 to 8, enough for n % 3 and n % 4 to reach each of their
        // values.
        PhotoItem p = photo(QStringLiteral("/src/") + name + QStringLiteral("/x.jpg"), PhotoFormatGroup::raw,
                            PhotoDecision(n % 3));
        p.category = name;
        p.relativePath = name;
        // Zero for the first photo, then negative and far beyond 32 bits, down to -9876543120984
        // for n = 8.
        p.fileSize = -n * 1234567890123LL;
        // Each step goes back 400 days and 400 ms, so n = 1 gives 1968-11-26T23:59:58.600Z. Times
        // before 1970 with a fraction of a second show whether both writers round the same way.
        p.captureDate = utc("1969-12-31T23:59:59Z").addMSecs(-n * 86'400'001LL * 400);
        s.photos.append(p);
        s.executionRecords.insert(p.sourceURL, ExecutionRecord{p.sourceURL, name, ExecutionActionStatus(n % 4), n, name});
        ++n;
    }
    s.passThroughPhotos = {photo("/p/b.jpg")};
    s.passThroughPhotos[0].captureDate = QDateTime();  // invalid dates go the general way
    s.destinationFolder = QStringLiteral("//server/share");
    // QStringLiteral takes its length from the literal, so the NUL stays inside the string and has
    // to be written out.
    s.destinationBaseFolder = QStringLiteral("/a\u0000b");
    s.eventName = trickyNames().join(QString());
    s.runFolderName = QStringLiteral("Tavelin – X");
    s.selectedReviewChoice = FormatReviewChoice::raw;
    // A year of five digits does not fit the usual four-digit date layout.
    s.updatedAt = QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    s.trashPreparation = trashPreparation(s.id);
    EXPECT_EQ(s.encode().toStdString(), Json::write(s.toJson()).toStdString());
}

TEST(SessionJson, FastReadersMatchTheGeneralReaders)
{
    // Holds real and impossible leap days, fields just past their range, the first and last
    // four-digit years, and texts of the usual length with a sign, a letter or non-ASCII digits
    // where a digit belongs. The test does not say which are valid, only that both readers decide
    // alike.
    const QStringList dates{"2024-06-15T09:00:00Z", "2024-02-29T23:59:59Z", "2023-02-29T10:00:00Z",
                            "2024-06-15T24:00:00Z", "2024-06-15T09:60:00Z", "2024-06-15T09:00:60Z",
                            "2024-13-01T09:00:00Z", "0000-01-01T00:00:00Z", "0001-01-01T00:00:00Z",
                            "1969-12-31T23:59:59Z", "9999-12-31T23:59:59Z", "2024-06-15T09:00:00.5Z",
                            "2024-06-15T11:00:00+02:00", "2024-06-15", "2024-06-15T09:00:00", "2024-06-15t09:00:00Z",
                            "2024-06-15T09:00:0xZ", "+024-06-15T09:00:00Z", "٢٠٢٤-06-15T09:00:00Z"};
    for (const QString& date : dates) {
        SCOPED_TRACE(date.toStdString());
        const auto fast = SessionJson::parseDate(date);
        const auto general = Json::parseIsoDate(date);
        // Has to stop the test on a mismatch, because `general` is dereferenced below after
        // checking only `fast`.
        ASSERT_EQ(fast.has_value(), general.has_value());
        if (fast) {
            EXPECT_EQ(*fast, *general);
            // QDateTime equality compares the instant alone, so the written text is compared as
            // well.
            EXPECT_EQ(Json::isoDateText(*fast), Json::isoDateText(*general));
        }
    }
}
