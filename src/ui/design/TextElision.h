#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextOption>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

// How paths and names wrap: at blanks and after path separators ("/", also "-" and the other
// places Unicode line breaking allows), and inside a word only when one word is wider than the
// line. Text items that show such texts use the same mode (Text.WrapAtWordBoundaryOrAnywhere).
inline constexpr QTextOption::WrapMode kPathWrapMode = QTextOption::WrapAtWordBoundaryOrAnywhere;

// `text` as it fits into at most `maxLines` lines of `width` pixels in `font`, wrapped as above:
// unchanged when it fits, otherwise with its middle replaced by one "…", keeping as much of its
// beginning and end as fits, never splitting a character. Qt's own middle elision works on one
// line only; on several lines it cuts the end without any mark.
QString elideMiddleToLines(const QString& text, const QFont& font, qreal width, int maxLines);

// The lines `text` takes in `font` at `width`, wrapped as above, and their number.
QStringList wrappedLines(const QString& text, const QFont& font, qreal width);
int wrappedLineCount(const QString& text, const QFont& font, qreal width);

// A path's lines: each ends after the last "/" that still fits on it; a line with no "/" to end
// at (none fits, or only the leading one) ends where the wrapping above ends it. The wrapping
// above takes the last place that fits, which in a path is often a hyphen inside a folder's name
// (a session's identifier), splitting the one name a reader looks for.
QStringList pathLines(const QString& text, const QFont& font, qreal width);

// elideMiddleToLines for a path shown as pathLines lays it out: unchanged when it fits into
// `maxLines` wrapped as above (then nothing of it is lost for nicer breaks), otherwise shortened
// in the middle until its path lines fit.
QString elidePathToLines(const QString& text, const QFont& font, qreal width, int maxLines);
// What a text item shows for such a path: its path lines joined by line separators (U+2028) when
// they are at most `maxLines`, else the path as it is, for the item to wrap as above.
QString withPathLineBreaks(const QString& text, const QFont& font, qreal width, int maxLines);

// QML's view of the helper, used by the MiddleElidedText component.
class TextElisionObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TextElision)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QString elideMiddleToLines(const QString& text, const QFont& font, qreal width,
                                           int maxLines) const
    {
        return tavelin::elideMiddleToLines(text, font, width, maxLines);
    }
    Q_INVOKABLE QString elidePathToLines(const QString& text, const QFont& font, qreal width, int maxLines) const
    {
        return tavelin::elidePathToLines(text, font, width, maxLines);
    }
    Q_INVOKABLE QString withPathLineBreaks(const QString& text, const QFont& font, qreal width, int maxLines) const
    {
        return tavelin::withPathLineBreaks(text, font, width, maxLines);
    }
};

}  // namespace tavelin
