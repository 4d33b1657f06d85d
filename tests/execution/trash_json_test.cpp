/*
 * Checks TrashJson's reader and writer against fixed tables and against the general Json and UUID
 * code. Malformed text must raise JsonDecodeError, and accepted text must settle into one
 * canonical spelling that parsing and writing no longer change. For file URLs and UUIDs the same
 * input goes through the direct coding and the general one, and the two answers must agree. Random
 * paths and URL edits come from generators with fixed seeds, so a failing input turns up again on
 * the next run.
 */
#include "execution/trash/TrashJson.h"

#include "platform/UuidText.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <string>

using namespace tavelin;

TEST(TrashJsonParser, RejectsMalformedText)
{
    // The UTF-8 cases each break a different rule: c0 af is a two-byte spelling of '/', ed a0 80
    // would be U+D800 and f4 90 80 80 would be U+110000. The 100 brackets are balanced, so only
    // their depth is wrong.
    const struct {
        const char* name;
        // A std::string rather than a char pointer, because the last case has a NUL as its eighth
        // byte. Read as a C string it would end after the seven characters of {"a":1} and be a
        // valid document.
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"truncated object", "{\"a\":1"},
        {"trailing content", "{\"a\":1}x"},
        {"two documents", "{}{}"},
        {"duplicate key", "{\"a\":1,\"a\":2}"},
        {"trailing comma", "{\"a\":1,}"},
        {"single quotes", "{'a':1}"},
        {"leading zero", "{\"a\":01}"},
        {"bare minus", "{\"a\":-}"},
        {"dot without digits", "{\"a\":1.}"},
        {"plus sign", "{\"a\":+1}"},
        {"infinity", "{\"a\":1e999}"},
        {"raw control character", std::string("{\"a\":\"x\ty\"}")},
        {"bad escape", "{\"a\":\"\\x\"}"},
        {"lone high surrogate", "{\"a\":\"\\ud800\"}"},
        {"lone low surrogate", "{\"a\":\"\\udc00\"}"},
        {"invalid UTF-8 byte", "{\"a\":\"\xff\"}"},
        {"overlong UTF-8", "{\"a\":\"\xc0\xaf\"}"},
        {"UTF-8 surrogate", "{\"a\":\"\xed\xa0\x80\"}"},
        {"cut UTF-8 sequence", "{\"a\":\"\xe2\x80\"}"},
        {"above U+10FFFF", "{\"a\":\"\xf4\x90\x80\x80\"}"},
        {"nesting too deep", std::string(100, '[') + std::string(100, ']')},
        {"NUL inside", std::string("{\"a\":1}\0", 8)},
    };
    for (const auto& c : cases)
        EXPECT_THROW(TrashJson::parse(c.text), JsonDecodeError) << c.name;
}

// Canonical means keys in byte order, no spaces, '/' written as \/, non-ASCII characters as raw
// UTF-8, and numbers without exponent or needless fraction. So B (0x42) comes before _ (0x5f) and
// a (0x61), and -0.0 becomes 0. The value 2^64, one above the unsigned 64-bit range, keeps its
// digits.
TEST(TrashJsonWriter, IsCanonical)
{
    // Each input re-encodes to the canonical text; parsing that text again is a fixed point.
    const struct {
        const char* input;
        const char* canonical;
    } cases[] = {
        {" { \"b\" : 1 , \"a\" : [ true , false , null ] } ", "{\"a\":[true,false,null],\"b\":1}"},
        {"{\"\xc3\xa4\":\"/x\\u00e4\\u20ac\\ud83d\\ude00\"}", "{\"\xc3\xa4\":\"\\/x\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\"}"},
        {"[\"\\b\\f\\n\\r\\t\\u0001\\u001F\\\"\\\\\\/\"]", "[\"\\b\\f\\n\\r\\t\\u0001\\u001f\\\"\\\\\\/\"]"},
        {"{\"B\":0,\"a\":0,\"_\":0}", "{\"B\":0,\"_\":0,\"a\":0}"},  // byte order, not case-folded
        {"[18446744073709551615,9223372036854775807,-9223372036854775808]",
         "[18446744073709551615,9223372036854775807,-9223372036854775808]"},
        {"[1718437500123.456,1718437500123.0,0.1,1e3,-0.0,2.5e-7]", "[1718437500123.456,1718437500123,0.1,1000,0,0.00000025]"},
        {"[18446744073709551616]", "[18446744073709551616]"},
    };
    for (const auto& c : cases) {
        const std::string written = TrashJson::write(TrashJson::parse(c.input));
        EXPECT_EQ(written, c.canonical) << c.input;
        EXPECT_EQ(TrashJson::write(TrashJson::parse(written)), written) << c.input;
    }
}

TEST(TrashJsonNumbers, KeepTheirKindAndRange)
{
    const TrashJson::Value big = TrashJson::parse("18446744073709551615");
    EXPECT_EQ(big.uint64(), 18446744073709551615ULL);
    // 2^64 - 1 is above the signed maximum of 2^63 - 1, so it must give no value here rather than
    // wrap to -1.
    EXPECT_FALSE(big.int64().has_value());
    EXPECT_FALSE(TrashJson::parse("-1").uint64().has_value());
    // The spelling decides: a fraction makes this a non-integer even though its value is whole.
    EXPECT_FALSE(TrashJson::parse("1.0").int64().has_value());
    EXPECT_EQ(TrashJson::parse("1.5").number(), 1.5);
    // The same number made in different ways is one value.
    EXPECT_EQ(TrashJson::Value(std::uint64_t(5)), TrashJson::parse("5"));

    // Shortest round-trip form of doubles: reads back to the same value and the same text.
    for (const double d : {0.1, 1718437500123.456, 1718437500123.4561, 1e21, 123456789.000001, 2.5e-7}) {
        // 1718437500123.4561 and 1718437500123.456 are the same double, since neighbours of that
        // size are 2^-12 (about 0.00024) apart. The checks therefore ask for the same value back,
        // not for the digits in the list.
        const std::string text = TrashJson::numberText(d);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        EXPECT_EQ(TrashJson::parse(text).number(), d) << text;
        EXPECT_EQ(TrashJson::numberText(*TrashJson::parse(text).number()), text);
    }
}

namespace {

// Builds the expected JSON string in two steps, the URL text from Json::fileUrlText and then
// quoting and escaping by writeString; writeFileUrl has to match the result in one call.
std::string referenceUrl(const QString& path)
{
    std::string text;
    TrashJson::writeString(QStringView(Json::fileUrlText(path)), text);
    return text;
}

// The direct URL coding must give exactly Qt's results, for plain paths it codes itself and for
// everything it leaves to QUrl.
void expectSameUrlCoding(const QString& path)
{
    std::string direct;
    TrashJson::writeFileUrl(path, direct);
    ASSERT_EQ(direct, referenceUrl(path)) << path.toStdString();
    const std::string text = Json::fileUrlText(path).toStdString();
    ASSERT_EQ(TrashJson::parseFileUrl(text), Json::parseFileUrl(QString::fromStdString(text))) << text;
}

}  // namespace

TEST(TrashJsonFileUrls, DirectCodingAgreesWithQtForAnyPath)
{
    // Every character of the Basic Multilingual Plane and a sweep of the others, 64 to a path.
    QString path = QStringLiteral("/");
    for (char32_t codePoint = 1; codePoint <= 0x10FFFF; codePoint += codePoint < 0x10000 ? 1 : 0x3FF) {
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
            continue;
        path += QString::fromUcs4(&codePoint, 1);
        // size() counts UTF-16 units and includes the leading slash: 63 characters of the Basic
        // Multilingual Plane fill a path, but only 32 above it, where each takes two units.
        if (path.size() >= 64) {
            expectSameUrlCoding(path);
            path = QStringLiteral("/");
        }
    }
    // The last two code points of each plane are noncharacters, and the sweep can step over them:
    // it goes from 0x1FFC0 to 0x203BF and so misses U+1FFFE and U+1FFFF.
    for (char32_t plane = 0; plane <= 0x10; ++plane) {
        for (char32_t last : {0xFFFEu, 0xFFFFu}) {
            const char32_t codePoint = (plane << 16) | last;
            expectSameUrlCoding(QStringLiteral("/a") + QString::fromUcs4(&codePoint, 1) + QStringLiteral("b"));
        }
    }

    // Random paths from pieces that matter to a URL: every ASCII character, separators, dot
    // components, percent signs, non-ASCII text, noncharacters and lone surrogates.
    QStringList pieces = {QStringLiteral("/"),   QStringLiteral("//"),  QStringLiteral("/./"), QStringLiteral("/../"),
                          QStringLiteral("."),   QStringLiteral(".."),  QStringLiteral("%41"), QStringLiteral("%"),
                          QStringLiteral("ä"),   QStringLiteral("–"),   QStringLiteral("😀"),  QString(QChar(0xFFFE)),
                          QString(QChar(0xFDD0)), QString(QChar(0xFFFD)), QString(QChar(0xD800)), QString(QChar(0xDC00)),
                          QStringLiteral("IMG_0042.CR3"), QStringLiteral("Sommer in Südtirol")};
    for (int c = 1; c < 128; ++c)
        pieces.append(QString(QChar(c)));
    QRandomGenerator random(1207);
    for (int round = 0; round < 3000; ++round) {
        QString randomPath = QStringLiteral("/");
        // bounded(8) gives 0 to 7, so a path gets one to eight pieces. The lone surrogates 0xD800
        // and 0xDC00 landing side by side in that order form the valid character U+10000.
        const int count = 1 + random.bounded(8);
        for (int i = 0; i < count; ++i)
            randomPath += pieces[random.bounded(pieces.size())];
        expectSameUrlCoding(randomPath);
    }
}

TEST(TrashJsonFileUrls, DirectReadingAgreesWithQtForAnyText)
{
    // URL texts as a journal might hold them after damage or editing: other spellings of the same
    // path (lower-case escapes, raw characters, encoded ASCII), hosts, queries and broken escapes.
    const std::string fixed[] = {
        "file:///home/anna/IMG.CR3", "file:///", "file://", "file:", "", "file:///a%20b", "file:///a b",
        "file:///%c3%a4", "file:///%C3%A4", "file:///\xc3\xa4", "file:///%41", "file:///a%2Fb", "file:///a%2",
        "file:///a%ZZ", "file:///%FF", "file:///%C0%80", "file:///%ED%A0%80", "file:///%EF%BF%BE", "file:///%F4%90%80%80",
        "file:///a?b", "file:///a#b", "file://host/a", "file:////a", "file:///a//b", "file:///a/./b", "file:///a/../b",
        "file:///a/", "FILE:///a", "http:///a", "file:///a%00b", "file:///%25", "file:///[x]", "file:///a|b",
    };
    for (const std::string& text : fixed)
        EXPECT_EQ(TrashJson::parseFileUrl(text), Json::parseFileUrl(QString::fromStdString(text))) << text;

    const std::string alphabet = "%/aZ09 .:@#?[]-_~!$&'()*+,;=\"<>\\^`{|}AEFf2";
    QRandomGenerator random(4711);
    for (int round = 0; round < 3000; ++round) {
        std::string text = "file:///Fotos/S%C3%BCdsee/IMG%20" + std::to_string(round) + ".CR3";
        const int edits = 1 + random.bounded(3);
        for (int i = 0; i < edits; ++i) {
            const size_t at = 7 + size_t(random.bounded(int(text.size()) - 7));
            const char c = alphabet[size_t(random.bounded(int(alphabet.size())))];
            switch (random.bounded(3)) {
            case 0: text[at] = c; break;
            case 1: text.insert(at, 1, c); break;
            case 2: text.erase(at, 1); break;
            }
        }
        EXPECT_EQ(TrashJson::parseFileUrl(text), Json::parseFileUrl(QString::fromStdString(text))) << text;
    }
}

TEST(TrashJsonUuids, DirectCodingAgreesWithTheGeneralOne)
{
    for (int i = 0; i < 200; ++i) {
        const QUuid uuid = QUuid::createUuid();
        std::string written;
        TrashJson::writeUuid(uuid, written);
        // writeUuid adds the JSON quotes itself, while parseUuid below takes the text without
        // them.
        EXPECT_EQ(written, "\"" + uuidText(uuid).toStdString() + "\"");
        EXPECT_EQ(TrashJson::parseUuid(uuidText(uuid).toStdString()), uuid);
    }
    // Some wrong texts still have the right length of 36, such as the one whose first hyphen sits
    // one place late, so counting characters is not enough to refuse them.
    const std::string texts[] = {
        "3D2C1B0A-9F8E-4D7C-B6A5-948372615041", "3d2c1b0a-9f8e-4d7c-b6a5-948372615041", "3d2C1b0A-9F8e-4D7c-B6a5-948372615041",
        "{3D2C1B0A-9F8E-4D7C-B6A5-948372615041}", "3D2C1B0A-9F8E-4D7C-B6A5-94837261504", "3D2C1B0A-9F8E-4D7C-B6A5-9483726150411",
        "3D2C1B0A-9F8E-4D7C-B6A5-948372615041\n", "3D2C1B0A-9F8E-4D7C-B6A5-94837261504G", "3D2C1B0A9-F8E-4D7C-B6A5-948372615041",
        "3D2C1B0A 9F8E 4D7C B6A5 948372615041", "00000000-0000-0000-0000-000000000000", "", "x",
    };
    for (const std::string& text : texts)
        EXPECT_EQ(TrashJson::parseUuid(text), parseUuid(QString::fromStdString(text))) << text;
}
