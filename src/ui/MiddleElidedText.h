#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

// `text` as it fits into at most `maxLines` lines of `width` pixels in `font`, wrapped anywhere
// (paths have no blanks to break at): unchanged when it fits, otherwise with its middle replaced by
// one "…", keeping as much of its beginning and end as fits, never splitting a character. Qt's own
// middle elision works on one line only; on several lines it cuts the end without any mark.
QString elideMiddleToLines(const QString& text, const QFont& font, qreal width, int maxLines);

// The number of lines `text` takes in `font` at `width`, wrapped anywhere.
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
