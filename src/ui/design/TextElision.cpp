#include "ui/design/TextElision.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <limits>
#include <vector>

namespace tavelin {

namespace {

// Lays `text` out and hands each line's start and length to `line`; returns the number of lines.
template <typename LineVisitor>
int layOut(const QString& text, const QFont& font, qreal width, LineVisitor&& visit)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(kPathWrapMode);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    int lines = 0;
    // A line always takes at least one character, so this ends even when no glyph fits the width.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 0));
        visit(line.textStart(), line.textLength());
        ++lines;
    }
    layout.endLayout();
    return lines;
}

}  // namespace

int wrappedLineCount(const QString& text, const QFont& font, qreal width)
{
    return layOut(text, font, width, [](int, int) {});
}

QStringList wrappedLines(const QString& text, const QFont& font, qreal width)
{
    QStringList lines;
    layOut(text, font, width, [&](int start, int length) { lines.append(text.mid(start, length)); });
    return lines;
}

namespace {

// `text` with its middle replaced by one "…", keeping as many characters as `lineCount` still
// allows within `maxLines`.
template <typename LineCount>
QString elideMiddle(const QString& text, int maxLines, LineCount&& lineCount)
{
    // Cut only between user-perceived characters, so an umlaut written as a letter and a combining
    // mark, or a character outside the basic plane, is kept or dropped whole.
    std::vector<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary())
        boundaries.push_back(at);
    const qsizetype characters = qsizetype(boundaries.size()) - 1;

    static const QString kEllipsis = QStringLiteral("…");
    const auto candidate = [&](qsizetype kept) {
        const qsizetype head = (kept + 1) / 2;
        const qsizetype tail = kept - head;
        const qsizetype headEnd = boundaries[size_t(head)];
        const qsizetype tailStart = boundaries[size_t(characters - tail)];
        return text.left(headEnd) + kEllipsis + text.mid(tailStart);
    };

    // The most characters that still fit; the fewer kept, the fewer lines, so a bisection finds it.
    qsizetype fits = 0;
    qsizetype tooMany = characters;
    while (tooMany - fits > 1) {
        const qsizetype middle = fits + (tooMany - fits) / 2;
        if (lineCount(candidate(middle)) <= maxLines)
            fits = middle;
        else
            tooMany = middle;
    }
    return candidate(fits);
}

}  // namespace

QString elideMiddleToLines(const QString& text, const QFont& font, qreal width, int maxLines)
{
    maxLines = std::max(maxLines, 1);
    if (wrappedLineCount(text, font, width) <= maxLines)
        return text;
    return elideMiddle(text, maxLines,
                       [&](const QString& candidate) { return wrappedLineCount(candidate, font, width); });
}

namespace {

// Where the ordinary line that starts at `start` ends.
qsizetype ordinaryLineEnd(const QString& text, qsizetype start, const QFont& font, qreal width)
{
    QTextLayout layout(text.mid(start), font);
    QTextOption option;
    option.setWrapMode(kPathWrapMode);
    layout.setTextOption(option);
    layout.beginLayout();
    qsizetype end = text.size();
    if (QTextLine line = layout.createLine(); line.isValid()) {
        line.setLineWidth(std::max<qreal>(width, 0));
        end = start + std::max(line.textLength(), 1);
    }
    layout.endLayout();
    return end;
}

// The path lines of `text`, at most `limit` + 1 of them: enough to tell whether it takes more.
QStringList pathLinesUpTo(const QString& text, const QFont& font, qreal width, qsizetype limit)
{
    QStringList lines;
    qsizetype start = 0;
    while (start < text.size() && lines.size() <= limit) {
        qsizetype end = ordinaryLineEnd(text, start, font, width);
        if (end < text.size()) {
            const qsizetype slash = text.lastIndexOf(QLatin1Char('/'), end - 1);
            if (slash > start)
                end = slash + 1;
        }
        lines.append(text.mid(start, end - start));
        start = end;
    }
    return lines;
}

}  // namespace

QStringList pathLines(const QString& text, const QFont& font, qreal width)
{
    return pathLinesUpTo(text, font, width, std::numeric_limits<qsizetype>::max() - 1);
}

QString elidePathToLines(const QString& text, const QFont& font, qreal width, int maxLines)
{
    maxLines = std::max(maxLines, 1);
    if (wrappedLineCount(text, font, width) <= maxLines)
        return text;
    return elideMiddle(text, maxLines,
                       [&](const QString& candidate) {
                           return int(pathLinesUpTo(candidate, font, width, maxLines).size());
                       });
}

QString withPathLineBreaks(const QString& text, const QFont& font, qreal width, int maxLines)
{
    maxLines = std::max(maxLines, 1);
    const QStringList lines = pathLinesUpTo(text, font, width, maxLines);
    return lines.size() <= maxLines ? lines.join(QChar(QChar::LineSeparator)) : text;
}

}  // namespace tavelin
