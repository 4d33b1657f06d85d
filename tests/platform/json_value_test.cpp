/*
 * Checks the JSON reader and writer, mostly by feeding text through Json::parse and comparing the
 * value, or the text written from it, with a table. Malformed text and fields of the wrong type
 * must throw JsonDecodeError, while the number getters answer a value outside their kind or range
 * with an empty optional. The canonical helper joins both sides, so the writer tests can demand
 * that parsing and writing again changes no byte. UUIDs go through both parseUuid overloads, which
 * must agree.
 */
#include "platform/JsonValue.h"
#include "platform/JsonWriter.h"

#include "platform/UuidText.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <string>

using namespace tavelin;

namespace {

std::string canonical(const Json::Value& value)
{
    std::string text;
    JsonWriter json(text, JsonWriter::ByteOrderMark::raw);
    Json::write(json, value);
    return text;
}

}  // namespace

// Everything here must throw; nothing is repaired or skipped. A repeated key is an error and does
// not let the last one win, and 1e999 is refused because it overflows a double.
TEST(JsonReader, RejectsMalformedText)
{
    const struct {
        const char* name;
        // A std::string and not a char pointer, because the last row holds a NUL: its 8 bytes are
        // the 7 of a valid object and the NUL after it, which a pointer would lose. The nested row
        // is well formed, so only a depth limit under 100 can refuse it.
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
        EXPECT_THROW(Json::parse(c.text), JsonDecodeError) << c.name;
}

TEST(JsonWriter, IsCanonical)
{
    // Each input re-encodes to the canonical text; parsing that text again is a fixed point.
    const struct {
        const char* input;
        // The expected text sorts keys by byte, so B (0x42) comes before _ (0x5F) and a (0x61).
        // Slashes are escaped, other characters stay as raw UTF-8, and control characters without
        // a short escape use lower-case hex. Numbers lose exponents, empty fractions and the sign
        // of zero: 1e3 becomes 1000 and -0.0 becomes 0. 18446744073709551616 is one more than an
        // unsigned 64-bit integer holds, yet it keeps all its digits.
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
        const std::string written = canonical(Json::parse(c.input));
        EXPECT_EQ(written, c.canonical) << c.input;
        EXPECT_EQ(canonical(Json::parse(written)), written) << c.input;
    }
}

TEST(JsonReader, NumbersKeepTheirKindAndRange)
{
    // 2^64 - 1 fits only the unsigned getter, just as -1 fits only the signed one.
    const Json::Value big = Json::parse("18446744073709551615");
    EXPECT_EQ(big.uint64(), 18446744073709551615ULL);
    EXPECT_FALSE(big.int64().has_value());
    EXPECT_FALSE(Json::parse("-1").uint64().has_value());
    // The fraction part makes this a double even though it is whole, so int64() refuses it;
    // integral() is the getter that takes it.
    EXPECT_FALSE(Json::parse("1.0").int64().has_value());
    EXPECT_EQ(Json::parse("1.5").number(), 1.5);
    // The same number made in different ways is one value.
    EXPECT_EQ(Json::Value(std::uint64_t(5)), Json::parse("5"));

    // Shortest round-trip form of doubles: reads back to the same value and the same text.
    for (const double d : {0.1, 1718437500123.456, 1718437500123.4561, 1e21, 123456789.000001, 2.5e-7}) {
        const std::string text = JsonWriter::numberText(d);
        // Even 1e21 has to be written out in digits, and 2.5e-7 with its leading zeros.
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        // Exact comparison is meant here: the shortest text must still lead back to the very same
        // double.
        EXPECT_EQ(Json::parse(text).number(), d) << text;
        EXPECT_EQ(JsonWriter::numberText(*Json::parse(text).number()), text);
    }
}

TEST(JsonWriter, UuidsAreWrittenInUpperCaseAndReadInEitherCase)
{
    // Random values are compared with the text QUuid makes itself, so a wrong digit or a swapped
    // byte in the writer shows up against an independent source.
    for (int i = 0; i < 200; ++i) {
        const QUuid uuid = QUuid::createUuid();
        std::string written;
        JsonWriter(written).uuid(uuid);
        EXPECT_EQ(written, "\"" + uuid.toString(QUuid::WithoutBraces).toUpper().toStdString() + "\"");
        EXPECT_EQ(uuidText(uuid), uuid.toString(QUuid::WithoutBraces).toUpper());
        // The written text is 38 characters with its quotes; this cuts out the 36 between them.
        EXPECT_EQ(parseUuid(std::string_view(written).substr(1, 36)), uuid);
        EXPECT_EQ(parseUuid(uuid.toString(QUuid::WithoutBraces).toLower()), uuid);
    }
    const QUuid expected = QUuid::fromString(QStringLiteral("3D2C1B0A-9F8E-4D7C-B6A5-948372615041"));
    const struct {
        std::string text;
        // Empty means refused, which differs from the all-zero UUID: that one is a valid text and
        // reads as QUuid(). The row with its first hyphen one place late still has 36 characters,
        // so a check of the length alone would let it through.
        std::optional<QUuid> uuid;
    } cases[] = {
        {"3D2C1B0A-9F8E-4D7C-B6A5-948372615041", expected},
        {"3d2c1b0a-9f8e-4d7c-b6a5-948372615041", expected},
        {"3d2C1b0A-9F8e-4D7c-B6a5-948372615041", expected},
        {"00000000-0000-0000-0000-000000000000", QUuid()},
        {"{3D2C1B0A-9F8E-4D7C-B6A5-948372615041}", std::nullopt},
        {"3D2C1B0A-9F8E-4D7C-B6A5-94837261504", std::nullopt},
        {"3D2C1B0A-9F8E-4D7C-B6A5-9483726150411", std::nullopt},
        {"3D2C1B0A-9F8E-4D7C-B6A5-94837261504G", std::nullopt},
        {"3D2C1B0A9-F8E-4D7C-B6A5-948372615041", std::nullopt},
        {"3D2C1B0A 9F8E 4D7C B6A5 948372615041", std::nullopt},
        {"", std::nullopt},
        {"x", std::nullopt},
    };
    for (const auto& c : cases) {
        // Both overloads run through the same table, so they cannot drift apart in what they
        // accept.
        EXPECT_EQ(parseUuid(std::string_view(c.text)), c.uuid) << c.text;
        EXPECT_EQ(parseUuid(QString::fromStdString(c.text)), c.uuid) << c.text;
    }
}

TEST(JsonReader, IntegersAreStrict)
{
    const struct {
        const char* text;
        // 9007199254740993 is 2^53 + 1, which a double cannot hold; a reader that went through one
        // would return a neighbour such as 9007199254740992. 9223372036854775808 is 2^63, one more
        // than the signed range holds. Text and booleans are not converted to numbers.
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"9007199254740993", 9007199254740993LL},
        {"0", 0},
        {"-1", -1},
        {"1.0", 1},  // a double without fraction, as counts and sizes were once written
        {"1.5", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"\"12\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Json::parse(c.text).integral(), c.expected) << c.text;
}

TEST(JsonReader, MissingOrWrongTypedFieldsFail)
{
    const Json::Value value = Json::parse(R"({"s":"x","n":3,"b":true,"nul":null})");
    const Json::Object& o = Json::asObject(value, "Test");
    EXPECT_THROW(Json::requireString(o, "missing"), JsonDecodeError);
    EXPECT_THROW(Json::requireString(o, "n"), JsonDecodeError);
    EXPECT_THROW(Json::requireInt64(o, "s"), JsonDecodeError);
    EXPECT_THROW(Json::requireBool(o, "n"), JsonDecodeError);
    // An explicit null and a missing key both count as absent. A value of the wrong type still
    // throws below, so a damaged field is not mistaken for one left out.
    EXPECT_EQ(Json::optionalString(o, "nul"), std::nullopt);
    EXPECT_EQ(Json::optionalString(o, "missing"), std::nullopt);
    EXPECT_THROW(Json::optionalString(o, "n"), JsonDecodeError);
    EXPECT_THROW(Json::asObject(Json::parse("[1]"), "Test"), JsonDecodeError);

    // Half a surrogate pair in a text cannot be stored again; a whole pair and an escaped backslash
    // before "uD800" are ordinary text.
    EXPECT_THROW(Json::parse(R"({"s":"\uD800\u0041"})"), JsonDecodeError);
    auto text = [](const char* json) {
        const Json::Value parsed = Json::parse(json);
        return Json::requireString(Json::asObject(parsed, "Test"), "s");
    };
    // The pair joins to 0x10000 + 0x3D * 0x400 + 0xF7 = U+1F4F7, the camera.
    EXPECT_EQ(text(R"({"s":"\uD83D\uDCF7"})"), QStringLiteral("📷"));
    EXPECT_EQ(text(R"({"s":"\\uD800"})"), QStringLiteral("\\uD800"));
}
