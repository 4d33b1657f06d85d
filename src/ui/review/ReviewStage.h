#pragma once

// What the review's photo stage shows of the current motif's preview: the image and its path,
// whether a load is under way and whether it failed. The shell's controller owns the one preview
// loader and hands the review screen this object, so the screen names no type of the shell; the
// controller tells it when any of the four may have changed.

#include <QImage>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tavelin {

class ReviewStage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window controller shows the stage.")
    Q_PROPERTY(QImage image READ image NOTIFY changed)
    Q_PROPERTY(QString imagePath READ imagePath NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool didFail READ didFail NOTIFY changed)

public:
    struct Source {
        std::function<QImage()> image;
        std::function<QString()> imagePath;
        std::function<bool()> isLoading;
        std::function<bool()> didFail;
    };

    explicit ReviewStage(Source source, QObject* parent = nullptr) : QObject(parent), m_source(std::move(source)) {}

    QImage image() const { return m_source.image(); }
    QString imagePath() const { return m_source.imagePath(); }
    bool isLoading() const { return m_source.isLoading(); }
    bool didFail() const { return m_source.didFail(); }

signals:
    void changed();

private:
    Source m_source;
};

}  // namespace tavelin
