/*
 * Copies what the review screen shows from the view model into plain members. setViewModel()
 * connects the view model's signals and those of its motif model to refresh(), which reads
 * everything again and then announces it with a single changed(). Without a view model, motif or
 * photo the same path yields the empty or zero values.
 */
#include "ui/review/ReviewScreenState.h"

#include <QAbstractItemModel>

namespace tavelin {

ReviewScreenState::ReviewScreenState(QObject* parent) : QObject(parent) {}

void ReviewScreenState::setViewModel(QObject* object)
{
    // An object of another type becomes null here and is treated as no view model.
    auto* viewModel = qobject_cast<TavelinViewModel*>(object);
    if (viewModel == m_viewModel)
        return;
    if (m_viewModel)
        disconnect(m_viewModel, nullptr, this, nullptr);
    m_viewModel = viewModel;
    if (viewModel) {
        for (auto signal : {&TavelinViewModel::currentIndexChanged, &TavelinViewModel::currentMotifChanged,
                            &TavelinViewModel::reviewGroupsChanged, &TavelinViewModel::photosChanged,
                            &TavelinViewModel::countsChanged, &TavelinViewModel::setupChanged})
            connect(viewModel, signal, this, &ReviewScreenState::refresh);
        // A category typed in the inspector changes the motif's row, not the current motif.
        connect(viewModel->motifs(), &QAbstractItemModel::dataChanged, this, &ReviewScreenState::refresh);
        // A model reset does not announce dataChanged, so it needs its own connection.
        connect(viewModel->motifs(), &QAbstractItemModel::modelReset, this, &ReviewScreenState::refresh);
    }
    // Handlers of this signal still read the previous values; the new ones arrive with changed()
    // from refresh().
    emit viewModelChanged();
    refresh();
}

void ReviewScreenState::refresh()
{
    const TavelinViewModel* vm = m_viewModel;
    const std::optional<ReviewGroup> group = vm ? vm->currentGroup() : std::nullopt;
    const std::optional<PhotoItem> photo = vm ? vm->currentPhoto() : std::nullopt;
    m_hasMotif = group.has_value();
    m_memberCount = group ? int(group->memberURLs.size()) : 0;
    m_fileName = photo ? ReviewTexts::fileName(photo->sourceURL) : QString();
    m_scopeTitle = ReviewTexts::scopeTitle(m_memberCount);
    m_sizeText = ReviewTexts::sizeText(group && vm ? vm->totalBytes(*group) : 0);
    m_counterText = ReviewTexts::counterText(vm ? vm->currentIndex() : 0, vm ? vm->reviewGroups().size() : 0);
    m_openCountText = ReviewTexts::openCountText(vm ? vm->openGroupCount() : 0);
    m_hasPhoto = photo.has_value();
    m_photoSizeText = photo ? ReviewTexts::sizeText(photo->fileSize) : QString();
    m_photoRelativePath = photo ? photo->relativePath : QString();
    m_photoCategory = photo ? photo->category : QString();
    m_mode = vm ? vm->selectedMode() : SortOperationMode::safeCopy;
    const QMap<PhotoDecision, qint64> counts = vm ? vm->decisionCounts() : QMap<PhotoDecision, qint64>();
    // The list starts with one invalid entry per decision, and the loop fills each at the index of
    // its Decision value. Those values must therefore lie between 0 and the number of decisions
    // minus 1; a decision missing from the map counts as 0.
    m_decisionCounts = QVariantList(qsizetype(allPhotoDecisions.size()));
    for (const PhotoDecision decision : allPhotoDecisions)
        m_decisionCounts[int(TavelinViewModel::qmlDecision(decision))] = qlonglong(counts.value(decision, 0));
    // Emitted once, after the last member is set, so no binding sees old and new values mixed. It
    // is sent even if nothing differs.
    emit changed();
}

}  // namespace tavelin
