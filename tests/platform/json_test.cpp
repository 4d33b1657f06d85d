/*
 * Checks the text forms that dates and file paths take in stored JSON. Each test pairs a table of
 * texts, good and bad, with checks of what the writer produces. For paths, writing and reading
 * back must give the same string over a wide sweep of characters, while the table fixes which
 * foreign spellings the reader takes or refuses.
 */
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace tavelin;

TEST(Json, IsoDatesNeedDateAndTimeWithZone)
{
    struct Case {
        const char* text;
        qint64 expectedSecs;  // -1: rejected
    };
    // 09:05 at +02:00 is 07:05 UTC, so the first three rows name the same second; the quarter
    // second is dropped by toSecsSinceEpoch. February 30 must be refused and not rolled over into
    // March.
    const Case cases[] = {
        {"2024-06-15T07:05:00Z", 1718435100},
        {"2024-06-15T09:05:00+02:00", 1718435100},
        {"2024-06-15T09:05:00.250+0200", 1718435100},
        {"2024-06-15", -1},
        {"2024-06-15T07:05:00", -1},
        {"2024-02-30T00:00:00Z", -1},
        {"garbage", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        const auto parsed = Json::parseIsoDate(QString::fromUtf8(c.text));
        // A negative number can mark a rejection only because the accepted rows all lie after
        // 1970.
        if (c.expectedSecs < 0)
            EXPECT_FALSE(parsed.has_value()) << c.text;
        else {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(parsed->toSecsSinceEpoch(), c.expectedSecs) << c.text;
        }
    }
    EXPECT_EQ(Json::isoDateText(QDateTime::fromSecsSinceEpoch(1718435100, Qt::UTC)), "2024-06-15T07:05:00Z");
}

TEST(Json, FileUrlsRoundTripAndOnlyAbsoluteLocalOnesAreAccepted)
{
    // Picked for what must be escaped: the space, the two UTF-8 bytes of Ä, and # and ?, which
    // left bare would begin a fragment or a query.
    const QString path = QStringLiteral("/tmp/Day 1/Ä#1?.JPG");
    const QString text = Json::fileUrlText(path);
    EXPECT_EQ(text, "file:///tmp/Day%201/%C3%84%231%3F.JPG");
    EXPECT_EQ(Json::parseFileUrl(text), path);
    QByteArray embedded;
    Json::appendFileUrl(embedded, path, /*jsonEscapedSlashes=*/true);
    EXPECT_EQ(embedded, text.toUtf8().replace("/", "\\/"));

    // Every character (noncharacters included, which file names may hold) comes back as it was.
    QString sweep = QStringLiteral("/");
    // Steps one by one up to U+FFFF, then by 0x3FF, which changes both halves of the surrogate
    // pair as it goes.
    for (char32_t codePoint = 1; codePoint <= 0x10FFFF; codePoint += codePoint < 0x10000 ? 1 : 0x3FF) {
        // Lone surrogates are not characters, and the slash separates names instead of being part
        // of one.
        if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint == '/')
            continue;
        sweep += QString::fromUcs4(&codePoint, 1);
        // The last code point reached lies above 0x10FFFF - 0x3FF = 0x10FC00, so the second
        // condition makes sure that the final, shorter batch is checked too.
        if (sweep.size() >= 64 || codePoint >= 0x10FC00) {
            ASSERT_EQ(Json::parseFileUrl(Json::fileUrlText(sweep)), sweep) << sweep.toStdString();
            sweep = QStringLiteral("/");
        }
    }
    // The last two code points of every plane, such as U+1FFFE and U+1FFFF, are noncharacters, and
    // the wide steps above can jump over them.
    for (char32_t plane = 0; plane <= 0x10; ++plane) {
        for (char32_t last : {0xFFFEu, 0xFFFFu}) {
            const char32_t codePoint = (plane << 16) | last;
            const QString withNoncharacter = QStringLiteral("/a") + QString::fromUcs4(&codePoint, 1) + QStringLiteral("b");
            EXPECT_EQ(Json::parseFileUrl(Json::fileUrlText(withNoncharacter)), withNoncharacter);
        }
    }
    // Empty components name nothing and are never written, so what is written always reads back.
    EXPECT_EQ(Json::fileUrlText(QStringLiteral("//p/a.jpg")), "file:///p/a.jpg");
    // Runs of slashes shrink to one, but the slash at the end stays.
    EXPECT_EQ(Json::fileUrlText(QStringLiteral("/r///X/")), "file:///r/X/");

    // Stored documents can come from outside: nothing but an absolute local path may come back,
    // and nothing that the writer would spell differently.
    struct Case {
        const char* text;
        std::optional<QString> path;
    };
    // "a%2F%2Fb" is refused although its raw text has no double slash, so empty components must be
    // looked for after decoding. The bytes are checked after decoding as well: C0 80 is an
    // overlong NUL, ED A0 80 a surrogate, and F4 90 80 80 lies above U+10FFFF.
    const Case cases[] = {
        {"file:///a%20b", QStringLiteral("/a b")},
        {"file:///%c3%a4/%41", QStringLiteral("/ä/A")},
        {"FILE:///B\xc3\xa4ume/", QStringLiteral("/Bäume/")},
        {"file:///a%2Fb", QStringLiteral("/a/b")},
        {"file:///[x]", QStringLiteral("/[x]")},
        {"file:///", QStringLiteral("/")},
        {"file:///%EF%BF%BE", QStringLiteral("/") + QChar(0xFFFE)},
        {"http://x/y", std::nullopt},
        {"file:relative/x.jpg", std::nullopt},
        {"relative/x.jpg", std::nullopt},
        {"", std::nullopt},
        {"file://", std::nullopt},
        {"file://host/x.jpg", std::nullopt},
        {"/plain/path.jpg", std::nullopt},
        {"file:////p", std::nullopt},
        {"file:///r///X", std::nullopt},
        {"file:///a//", std::nullopt},
        {"file:///a%2F%2Fb", std::nullopt},
        {"file:///a b", std::nullopt},
        {"file:///a?b", std::nullopt},
        {"file:///a#b", std::nullopt},
        {"file:///a|b", std::nullopt},
        {"file:///a%00b", std::nullopt},
        {"file:///a%2", std::nullopt},
        {"file:///a%zz", std::nullopt},
        {"file:///%FF", std::nullopt},
        {"file:///%C0%80", std::nullopt},
        {"file:///%ED%A0%80", std::nullopt},
        {"file:///%F4%90%80%80", std::nullopt},
        {"file:///a%C3", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Json::parseFileUrl(QString::fromUtf8(c.text)), c.path) << c.text;
}
