#pragma once

// The one writer of the stored formats: canonical JSON text appended to a std::string as values
// are handed to it, without building a document first (a 50,000-photo session is written in one
// pass). Canonical means:
//  - compact, object keys in ascending order at every level (checked in debug builds: field names
//    by their bytes, text keys such as paths in the order QString compares them);
//  - UTF-8 written as is; '"', '\\' and '/' escaped ("\/"), control characters as \b \f \n \r \t
//    or \u00xx (lower-case hex); U+FEFF as "\ufeff" where the format asks for it (see ByteOrderMark);
//  - integers exactly (signed and unsigned 64-bit); doubles in the shortest fixed notation that
//    reads back to the same value (an integral double is written without ".0");
//  - UUIDs in upper case, dates as "YYYY-MM-DDThh:mm:ssZ", paths as absolute file URLs.
// Json::parse reads every text written here back to the same values.

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavelin {

class JsonWriter {
public:
    // A U+FEFF at the start of a text looks like a byte order mark to many readers, which drop it;
    // the session files therefore write it as an escape. The trash journal hashes its lines and has
    // always kept it raw.
    enum class ByteOrderMark { escaped, raw };

    explicit JsonWriter(std::string& out, ByteOrderMark mark = ByteOrderMark::escaped);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    // The next member's name: a field name or other UTF-8 text (ordered by its bytes), or a text
    // such as a path (ordered as QString compares, the order of a QMap of paths).
    void key(std::string_view utf8);
    void key(QStringView text);

    void string(QStringView text);
    void string(std::string_view utf8);
    void boolean(bool value);
    void integer(std::int64_t value);
    void integer(std::uint64_t value);
    void number(double value);  // non-finite values are written as null
    void null();
    void uuid(const QUuid& uuid);
    void isoDate(const QDateTime& date);
    void fileUrl(QStringView absolutePath);

    std::string& text() { return m_out; }

    // Shortest fixed notation of a double, as number() writes it.
    static std::string numberText(double value);

private:
    void beforeValue();

    std::string& m_out;
    bool m_escapeMark;
    // Per open level: whether a value was written in it yet.
    std::vector<bool> m_hasValue;
    bool m_afterKey = false;
#ifndef QT_NO_DEBUG
    std::vector<std::string> m_lastKey;  // UTF-8
    void checkKeyOrder(std::string_view utf8, QStringView text);
#endif
};

}  // namespace tavelin
