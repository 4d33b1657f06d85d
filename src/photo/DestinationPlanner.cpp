#include "photo/DestinationPlanner.h"

#include <QFile>
#include <QTextBoundaryFinder>

#include <sys/stat.h>

namespace tavelin::DestinationPlanner {

namespace {

constexpr int maxGraphemes = 100;
// ext4 and most Linux file systems refuse names over 255 bytes; keep room for " 2" suffixes
// and the executor's collision counters.
constexpr int maxUtf8Bytes = 240;

bool isSeparator(QChar c)
{
    switch (c.unicode()) {
    case u'/': case u':': case u'\0':
    // Characters FAT and exFAT refuse; camera cards and exchange drives use them.
    case u'\\': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|':
        return true;
    default:
        return false;
    }
}

// Positions where a user-perceived character ends, in order.
QList<qsizetype> graphemeEnds(const QString& text)
{
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toStart();
    while (finder.toNextBoundary() > 0)
        ends.append(finder.position());
    return ends;
}

}  // namespace

bool pathIsTaken(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString shortened(const QString& text, qsizetype maxUtf8Bytes, qsizetype maxCharacters)
{
    const QList<qsizetype> ends = graphemeEnds(text);
    const qsizetype count = maxCharacters < 0 ? ends.size() : qMin<qsizetype>(ends.size(), maxCharacters);
    for (qsizetype i = count - 1; i >= 0; --i) {
        if (QStringView(text).left(ends[i]).toUtf8().size() <= maxUtf8Bytes)
            return text.left(ends[i]);
    }
    return {};
}

QString sanitize(const QString& text)
{
    QString joined;
    joined.reserve(text.size());
    for (const QChar c : text)
        joined.append(isSeparator(c) ? QChar(u'-') : c);
    QString result = joined.trimmed();
    // A line break or other control character inside a name is legal on ext4 but not on FAT/exFAT,
    // and breaks every list that shows the name.
    for (QChar& c : result)
        if (c.category() == QChar::Other_Control)
            c = QChar(u'-');

    // Keep whole user-perceived characters: at most 100 of them, and no more than fit the byte budget.
    result = shortened(result, maxUtf8Bytes, maxGraphemes);

    // "." and ".." would climb out of the folder they are meant to name.
    bool onlyDots = !result.isEmpty();
    for (const QChar c : result)
        onlyDots = onlyDots && c == QChar(u'.');
    if (onlyDots)
        return {};
    return result;
}

QString suggestedRunName(const QString& eventName, const QDateTime& now)
{
    const QString prefix = QStringLiteral("Tavelin \u2013 ");
    const QString event = sanitize(eventName);
    if (!event.isEmpty())
        return prefix + event;
    return prefix + now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH-mm"));
}

QString uniqueRunFolder(const QString& base, const QString& preferredName, const ExistsProbe& exists)
{
    QString name = sanitize(preferredName);
    if (name.isEmpty())
        name = suggestedRunName(QString(), QDateTime::currentDateTime());
    const QString stem = base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
    QString candidate = stem;
    for (qint64 counter = 2; exists(candidate); ++counter)
        candidate = stem + QLatin1Char(' ') + QString::number(counter);
    return candidate;
}

QString relativeDirectory(const PhotoItem& photo, const SortOptions& options)
{
    QStringList components{folderName(photo.formatGroup)};
    const QString event = sanitize(options.eventName);
    if (!event.isEmpty())
        components.append(event);
    if (options.groupByDate) {
        QDate date = photo.captureDate.toLocalTime().date();
        // Qt has no year 0: the far past read west of UTC falls to year -1. Read such dates in UTC.
        if (!date.isValid() || date.year() < 1)
            date = photo.captureDate.toUTC().date();
        const int year = date.year();
        components.append(QString::asprintf("%04d", year));
        components.append(QString::asprintf("%04d-%02d", year, date.month()));
    }
    if (photo.decision)
        components.append(folderName(*photo.decision));
    const QString category = sanitize(photo.category);
    if (!category.isEmpty())
        components.append(category);
    return components.join(QLatin1Char('/'));
}

}  // namespace tavelin::DestinationPlanner
