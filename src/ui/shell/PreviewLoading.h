#pragma once

#include "photo/PhotoPreviewLoader.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

namespace tavelin {

// What the main window needs of a preview loader: candidates loaded one after the other, a
// prefetch, a clear, and the published state. The real loader stands behind it in the application;
// tests put a recorder there.
class PreviewLoading {
public:
    virtual ~PreviewLoading() = default;
    virtual void loadCandidates(const QStringList& candidates, PhotoPreviewLoader::CandidateCallback onState) = 0;
    virtual void prefetch(const QStringList& paths) = 0;
    virtual void clear() = 0;
    virtual QImage image() const = 0;
    virtual bool isLoading() const = 0;
    virtual bool didFail() const = 0;
    virtual QString requestedPath() const = 0;
    // Called (directly) whenever one of the four published values may have changed.
    virtual void setChangeHandler(std::function<void()> handler) = 0;
    // The real loader behind this interface, or null.
    virtual PhotoPreviewLoader* loader() { return nullptr; }
};

}  // namespace tavelin
