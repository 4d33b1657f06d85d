#include "photo/PhotoModel.h"

#include <QHash>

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

// Plain Unicode scalar order of the composed texts, not a locale's collation.
bool scalarLess(const QString& a, const QString& b)
{
    const QList<uint> ua = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> ub = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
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

    std::vector<QString> keys;
    keys.reserve(size_t(photos.size()));
    QHash<QString, std::vector<qsizetype>> positionsByKey;
    positionsByKey.reserve(photos.size());
    for (qsizetype i = 0; i < photos.size(); ++i) {
        keys.push_back(pairingKey(photos[i]));
        positionsByKey[keys.back()].push_back(i);
    }

    std::vector<bool> placed(size_t(photos.size()), false);
    for (qsizetype i = 0; i < photos.size(); ++i) {
        if (placed[size_t(i)])
            continue;
        const auto& sharing = positionsByKey[keys[size_t(i)]];
        qsizetype jpeg = -1, raw = -1;
        int jpegCount = 0, rawCount = 0;
        for (qsizetype position : sharing) {
            if (photos[position].formatGroup == PhotoFormatGroup::jpeg) {
                jpeg = position;
                ++jpegCount;
            } else if (photos[position].formatGroup == PhotoFormatGroup::raw) {
                raw = position;
                ++rawCount;
            }
        }
        if (jpegCount == 1 && rawCount == 1 && !placed[size_t(jpeg)] && !placed[size_t(raw)]) {
            const QString& jpegPath = photos[jpeg].sourceURL;
            const QString& rawPath = photos[raw].sourceURL;
            const QString id = scalarLess(rawPath, jpegPath) ? rawPath + QLatin1Char('|') + jpegPath
                                                             : jpegPath + QLatin1Char('|') + rawPath;
            groups.append(ReviewGroup{id, QStringList{jpegPath, rawPath}, jpegPath});
            placed[size_t(jpeg)] = placed[size_t(raw)] = true;
        } else {
            groups.append(single(photos[i]));
            placed[size_t(i)] = true;
        }
    }
    return groups;
}

}  // namespace tavelin
