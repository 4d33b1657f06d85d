#include "photo/PhotoModel.h"

#include <QHash>
#include <QStringView>

#include <algorithm>
#include <vector>

namespace tavelin {

QString ReviewGroup::pairingKey(const PhotoItem& photo)
{
    // Canonically equivalent names are one name: a RAW written on a system that stores names
    // decomposed still pairs with its JPEG.
    const QString path = photo.relativePath.normalized(QString::NormalizationForm_C);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash < 0 ? QString() : path.left(slash);
    const QString name = path.mid(slash + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    return directory.toLower() + QLatin1Char('|') + stem.toLower();
}

namespace {

ReviewGroup single(const PhotoItem& photo)
{
    return ReviewGroup{photo.sourceURL, QStringList{photo.sourceURL}, photo.sourceURL};
}

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Plain Unicode scalar order of the composed texts, not a locale's collation. ASCII texts are
// composed already and their code units are their scalars, so they compare as they are.
bool scalarLess(const QString& a, const QString& b)
{
    if (isAscii(a) && isAscii(b))
        return a < b;
    const QList<uint> ua = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> ub = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

// Appends the pairing key of `photo` to `keys`. Camera files have ASCII names, which need
// neither composition nor the Unicode case tables: their key is folded straight into the buffer,
// with no string of its own. Any other name takes the full way.
void appendPairingKey(QString& keys, const PhotoItem& photo)
{
    const QString& path = photo.relativePath;
    if (!isAscii(path)) {
        keys += ReviewGroup::pairingKey(photo);
        return;
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype stemEnd = dot > slash ? dot : path.size();
    const qsizetype folderLength = std::max<qsizetype>(slash, 0);
    const qsizetype at = keys.size();
    keys.resize(at + folderLength + 1 + (stemEnd - slash - 1));
    QChar* out = keys.data() + at;
    auto lower = [](QChar c) {
        return c.unicode() >= u'A' && c.unicode() <= u'Z' ? QChar(char16_t(c.unicode() + (u'a' - u'A'))) : c;
    };
    const QChar* in = path.constData();
    for (qsizetype i = 0; i < folderLength; ++i)
        *out++ = lower(in[i]);
    *out++ = QLatin1Char('|');
    for (qsizetype i = slash + 1; i < stemEnd; ++i)
        *out++ = lower(in[i]);
}

}  // namespace

QList<ReviewGroup> ReviewGroup::build(const QList<PhotoItem>& photos, std::optional<FormatReviewChoice> choice)
{
    QList<ReviewGroup> groups;
    groups.reserve(photos.size());
    if (choice != FormatReviewChoice::both) {
        for (const PhotoItem& photo : photos)
            groups.append(single(photo));
        return groups;
    }

    // Every key is computed once, into one shared buffer; the table then holds views into it.
    const size_t count = size_t(photos.size());
    qsizetype length = 0;
    for (const PhotoItem& photo : photos)
        length += photo.relativePath.size() + 1;
    QString keys;
    keys.reserve(length);
    std::vector<qsizetype> keyEnd(count);
    for (size_t i = 0; i < count; ++i) {
        appendPairingKey(keys, photos[qsizetype(i)]);
        keyEnd[i] = keys.size();
    }

    // Files sharing a key form a set; a set pairs when it holds exactly one JPEG and one RAW.
    struct KeySet {
        qsizetype jpeg = -1, raw = -1;
        int jpegCount = 0, rawCount = 0;
    };
    std::vector<KeySet> sets;
    sets.reserve(count);
    std::vector<qsizetype> setOf(count);
    QHash<QStringView, qsizetype> setByKey;
    setByKey.reserve(photos.size());
    const QStringView all(keys);
    for (size_t i = 0; i < count; ++i) {
        const qsizetype begin = i == 0 ? 0 : keyEnd[i - 1];
        qsizetype& slot = setByKey[all.sliced(begin, keyEnd[i] - begin)];
        if (slot == 0) {
            sets.emplace_back();
            slot = qsizetype(sets.size());  // one-based: 0 is the new slot's value
        }
        setOf[i] = slot - 1;
        KeySet& set = sets[size_t(slot - 1)];
        const PhotoItem& photo = photos[qsizetype(i)];
        if (photo.formatGroup == PhotoFormatGroup::jpeg) {
            set.jpeg = qsizetype(i);
            ++set.jpegCount;
        } else if (photo.formatGroup == PhotoFormatGroup::raw) {
            set.raw = qsizetype(i);
            ++set.rawCount;
        }
    }

    // A pair takes the place of the first of its two files. A file of another type that shares
    // their key is a motif of its own, never the place of their pair (it would be lost).
    std::vector<bool> placed(count, false);
    for (size_t i = 0; i < count; ++i) {
        if (placed[i])
            continue;
        const KeySet& set = sets[size_t(setOf[i])];
        const bool member = photos[qsizetype(i)].formatGroup != PhotoFormatGroup::other;
        if (member && set.jpegCount == 1 && set.rawCount == 1 && !placed[size_t(set.jpeg)] &&
            !placed[size_t(set.raw)]) {
            const QString& jpegPath = photos[set.jpeg].sourceURL;
            const QString& rawPath = photos[set.raw].sourceURL;
            const QString id = scalarLess(rawPath, jpegPath) ? rawPath + QLatin1Char('|') + jpegPath
                                                             : jpegPath + QLatin1Char('|') + rawPath;
            groups.append(ReviewGroup{id, QStringList{jpegPath, rawPath}, jpegPath});
            placed[size_t(set.jpeg)] = placed[size_t(set.raw)] = true;
        } else {
            groups.append(single(photos[qsizetype(i)]));
            placed[i] = true;
        }
    }
    return groups;
}

}  // namespace tavelin
