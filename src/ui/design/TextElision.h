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
};

}  // namespace tavelin
