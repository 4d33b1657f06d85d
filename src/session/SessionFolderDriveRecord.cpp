/*
 * Stores which drive a folder was on as JSON text and reads it back. encode() and write() are one
 * direction, decode() and read() the other, and the two must agree on key names and number types.
 * thisMachine() gives the value that the machine field is meant to be compared with. shownName()
 * stands apart and prepares a drive name for display.
 */
#include "session/SessionFolderDriveRecord.h"

#include "platform/Sha256.h"

#include <QSysInfo>

namespace tavelin {

void SessionFolderDriveRecord::write(JsonWriter& json) const
{
    json.beginObject();
    if (drive) {
        json.key("drive");
        json.beginObject();
        json.key("folders");
        json.beginArray();
        // The folders keep their order. A birth time that is not known is left out, and read()
        // then leaves it unset.
        for (const Volumes::FolderIdentity& identity : drive->folders) {
            json.beginObject();
            if (identity.birthNanoseconds) {
                json.key("birth");
                json.integer(std::int64_t(*identity.birthNanoseconds));
            }
            json.key("inode");
            // Written as unsigned and read back with requireUInt64, while birth is signed on both
            // sides.
            json.integer(std::uint64_t(identity.inode));
            json.endObject();
        }
        json.endArray();
        json.key("mountPoint");
        json.fileUrl(drive->mountPoint);
        json.key("name");
        json.string(drive->name);
        if (drive->uuid) {
            json.key("uuid");
            json.string(*drive->uuid);
        }
        json.endObject();
    }
    json.key("folder");
    json.fileUrl(folder);
    json.key("machine");
    json.string(machine);
    json.endObject();
}

QByteArray SessionFolderDriveRecord::encode() const
{
    std::string text;
    JsonWriter json(text);
    write(json);
    text += '\n';
    return QByteArray(text.data(), qsizetype(text.size()));
}

SessionFolderDriveRecord SessionFolderDriveRecord::read(const Json::Object& object)
{
    SessionFolderDriveRecord record;
    record.folder = Json::requireFileUrl(object, "folder");
    record.machine = Json::requireString(object, "machine");
    if (Json::optional(object, "drive")) {
        const Json::Object& stored = Json::requireObject(object, "drive");
        Drive drive;
        drive.uuid = Json::optionalString(stored, "uuid");
        drive.mountPoint = Json::requireFileUrl(stored, "mountPoint");
        drive.name = Json::requireString(stored, "name");
        for (const Json::Value& value : Json::requireArray(stored, "folders")) {
            const Json::Object& folder = Json::asObject(value, "folders");
            Volumes::FolderIdentity identity;
            identity.inode = Json::requireUInt64(folder, "inode");
            if (Json::optional(folder, "birth"))
                identity.birthNanoseconds = Json::requireInt64(folder, "birth");
            drive.folders.append(identity);
        }
        record.drive = std::move(drive);
    }
    return record;
}

std::optional<SessionFolderDriveRecord> SessionFolderDriveRecord::decode(const QByteArray& bytes)
{
    const Json::Value value = Json::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    const Json::Object& object = Json::asObject(value, "Datenträgerangabe");
    // Has to come before read(), which requires the machine field and would throw for a record
    // that is merely old.
    if (!Json::optional(object, "machine"))
        return std::nullopt;
    return read(object);
}

QString SessionFolderDriveRecord::thisMachine()
{
    const QByteArray id = QSysInfo::machineUniqueId();
    // Without this test, computers lacking an ID would share one digest and pass for each other.
    if (id.isEmpty())
        return {};
    Sha256 digest;
    static constexpr char key[] = "Tavelin session folder drive:";
    // sizeof counts the closing zero byte, which is kept out of the digest. A changed key text
    // changes the digest, and records already stored would no longer match this computer.
    digest.update(key, sizeof key - 1);
    digest.update(id.constData(), size_t(id.size()));
    return QString::fromLatin1(digest.finish().toHex());
}

QString SessionFolderDriveRecord::shownName(const QString& name)
{
    QString shown;
    // Leaves room for the ellipsis. The limit counts characters, not UTF-16 units, so a name with
    // many surrogate pairs may still grow past this.
    shown.reserve(std::min(name.size(), maxNameLength + 1));
    qsizetype characters = 0;
    bool cut = false;
    for (qsizetype at = 0; at < name.size(); ++at) {
        // A whole character at a time, so that a cut never splits a surrogate pair.
        const bool pair = name[at].isHighSurrogate() && at + 1 < name.size() && name[at + 1].isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(name[at], name[at + 1]) : char32_t(name[at].unicode());
        const QChar::Category category = QChar::category(code);
        // A surrogate without its partner is looked up by itself and falls under Other_Surrogate,
        // so it becomes a space too.
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format
                            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph
                            || category == QChar::Other_Surrogate;
        // Tested before appending, so a cut is noted just when a 65th character exists: 64
        // characters stay whole, 65 become 64 and the ellipsis.
        if (characters == maxNameLength) {
            cut = true;
            break;
        }
        if (hidden)
            shown += QLatin1Char(' ');
        else if (pair)
            shown += QStringView(name).mid(at, 2);
        else
            shown += name[at];
        ++characters;
        if (pair)
            ++at;
    }
    // Trimmed before the ellipsis is added, so no blank stands in front of it. A name made up of
    // hidden characters ends up empty.
    shown = shown.trimmed();
    if (cut)
        shown += QChar(0x2026);
    return shown;
}

}  // namespace tavelin
