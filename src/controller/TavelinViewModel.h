#pragma once

// The application's one view model. It holds the state of a sort, loads a folder, drives the
// setup, and takes the keep / maybe / discard decisions, each written to the session journal
// before the next motif is shown. The screens bind to its properties and call its operations;
// it lives on the GUI thread and never touches a window.
//
// Asynchronous results (store, scan, capture dates, timers) always come back as queued calls on
// the view model's thread and are checked against the generation they started in: a result of a
// session that has since been replaced changes nothing but the in-flight flag it set.
//
// Published values are Q_PROPERTYs that notify after the value is stored and only on a change;
// enumerations are mirrored as Q_ENUMs with capitalised QML names; an absent optional reads as an
// invalid QVariant. Derived state is cached: the effective motif list and the path → motif map are
// rebuilt when the photo list or the format choice is replaced; the counts and the timeline bytes
// are updated for the one motif whose files changed. A write's in-flight flag is released only by
// its own token, so a late answer of an older write cannot clear a newer one.
//
// Decisions, undos and corrections are appended (and synced) before the position moves; an undo
// writes one event per distinct earlier decision. No journal event is written before a snapshot of
// the session is known to be on disk; a snapshot is built at every 100th event before the move and
// handed over without waiting, and one built while a decision is on its way shows that motif as it
// was before. When the store no longer finds the snapshot (the session folder was removed), a fresh
// snapshot is saved and the append tried once more, for decisions and run records alike.
//
// Applying a session (resume, an opened document, a recovery import) bumps the generation, empties
// the undo history, drops the previous session's results when its id differs and reads the capture
// dates again. The review state of a resumed or opened session is built on the worker that read it
// (PreparedReview) and taken over in one swap with one model reset, so 50,000 photos cost the main
// thread no grouping. An opened document is numbered after its session's journal and saved at
// once; opening is refused while a run is in flight or a decision is being written, checked again
// when the read ends. A session carrying a trash transaction shows nothing committable until its
// journal's reload answers; that answer decides between the trash confirmation and the session's
// own route.
//
// A run waits for capture dates still being read, takes a cancel flag, saves the pending plan
// before the first file and journals every record on its own thread (RunJournal); the view model
// takes the records in by batches, and neither waits for the other. The termination flush stops a
// running execution, answers waiting record hops and closes the journal before the last snapshot.
// A deferral sets isApplying for its duration (exclusive; commit disabled meanwhile) and, with
// nothing staged, touches neither files nor journal; a commit that fails reloads the journal and
// ends paused. Organize-and-trash is stored only while the mode policy allows it (tests).

#include "controller/ControllerServices.h"
#include "controller/DecisionFeedbackValue.h"
#include "controller/MotifListModel.h"
#include "controller/PreparedReview.h"
#include "controller/RecoveryMatcher.h"
#include "controller/ReviewRules.h"
#include "controller/RunJournal.h"
#include "photo/PhotoModel.h"
#include "platform/AssignIfChanged.h"
#include "session/SortSession.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>


namespace tavelin {

class FolderWatch;

class TavelinViewModel final : public QObject {
    Q_OBJECT

public:
    // The QML names of the photo model's enumerations, value for value: QML enumerators must start
    // with a capital, so each is a mirror converted by number (Decision adds QML's "no decision yet").
    // TavelinViewModelEnumerations.MirrorTheCoreValueForValue ties every mirror to its core.
    enum class Route { Welcome, Scanning, Setup, Reviewing, Confirmation, TrashStaging, TrashConfirmation, Executing, Completed };
    Q_ENUM(Route)
    // The one decision encoding of QML: the core's three values and a named "no decision yet",
    // which the motif and audit lists and currentGroupDecision carry for an open motif.
    enum class Decision { Undecided = -1, Keep, Maybe, Delete };
    Q_ENUM(Decision)
    enum class ReviewChoice { Jpeg, Raw, Both };
    Q_ENUM(ReviewChoice)
    enum class OperationMode { SafeCopy, MoveOriginals, OrganizeAndTrash };
    Q_ENUM(OperationMode)
    enum class Verification { FileSize, Sha256 };
    Q_ENUM(Verification)

private:
    Q_PROPERTY(Route route READ qmlRoute NOTIFY routeChanged)
    Q_PROPERTY(int photoCount READ photoCount NOTIFY photosChanged)
    Q_PROPERTY(int motifCount READ motifCount NOTIFY reviewGroupsChanged)
    Q_PROPERTY(qlonglong currentIndex READ currentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(QString currentGroupID READ currentGroupID NOTIFY currentIndexChanged)
    Q_PROPERTY(QString sourceFolder READ sourceFolder NOTIFY setupChanged)
    Q_PROPERTY(QString destinationBaseFolder READ destinationBaseFolder NOTIFY setupChanged)
    Q_PROPERTY(QString destinationFolder READ destinationFolder NOTIFY setupChanged)
    Q_PROPERTY(QString runFolderName READ runFolderName NOTIFY setupChanged)
    Q_PROPERTY(QString eventName READ eventName NOTIFY setupChanged)
    Q_PROPERTY(bool groupByDate READ groupByDate NOTIFY setupChanged)
    // The setup's choice, undefined until a mode is chosen (no card is selected then).
    Q_PROPERTY(QVariant selectedOperationMode READ qmlSelectedOperationMode NOTIFY setupChanged)
    // The mode a run takes, which the confirmation shows: the selected one, a safe copy before a choice.
    Q_PROPERTY(OperationMode operationMode READ qmlOperationMode NOTIFY setupChanged)
    // The mode the shown result was made in: the selected one, except after a trash commit, whose
    // transaction was prepared in organize-and-trash (a resumed session turns that into safe copy
    // for any later run, but the originals did go to the trash).
    Q_PROPERTY(OperationMode resultOperationMode READ qmlResultOperationMode NOTIFY resultOperationModeChanged)
    Q_PROPERTY(Verification verificationMode READ qmlVerificationMode NOTIFY setupChanged)
    Q_PROPERTY(bool isApplying READ isApplying NOTIFY isApplyingChanged)
    Q_PROPERTY(bool isCheckingStorage READ isCheckingStorage NOTIFY isCheckingStorageChanged)
    Q_PROPERTY(bool isPreviewReady READ isPreviewReady NOTIFY isPreviewReadyChanged)
    Q_PROPERTY(bool isCommittingDecision READ isCommittingDecision NOTIFY isCommittingDecisionChanged)
    Q_PROPERTY(QVariant alertMessage READ qmlAlertMessage WRITE setQmlAlertMessage NOTIFY alertMessageChanged)
    Q_PROPERTY(bool alertAnswersPress READ alertAnswersPress NOTIFY alertMessageChanged)
    Q_PROPERTY(bool alertOffersNewPlace READ alertOffersNewPlace NOTIFY alertMessageChanged)
    Q_PROPERTY(QVariant decisionFeedback READ qmlDecisionFeedback NOTIFY feedbackChanged)
    Q_PROPERTY(bool feedbackIsExiting READ feedbackIsExiting NOTIFY feedbackChanged)
    Q_PROPERTY(qlonglong jpegAvailableCount READ jpegAvailableCount NOTIFY setupChanged)
    Q_PROPERTY(qlonglong rawAvailableCount READ rawAvailableCount NOTIFY setupChanged)
    Q_PROPERTY(qlonglong ignoredPhotoCount READ ignoredPhotoCount NOTIFY setupChanged)
    Q_PROPERTY(QVariant selectedReviewChoice READ qmlSelectedReviewChoice NOTIFY setupChanged)
    Q_PROPERTY(qlonglong keepCount READ keepCount NOTIFY countsChanged)
    Q_PROPERTY(qlonglong maybeCount READ maybeCount NOTIFY countsChanged)
    Q_PROPERTY(qlonglong deleteCount READ deleteCount NOTIFY countsChanged)
    Q_PROPERTY(qlonglong classifiedCount READ classifiedCount NOTIFY countsChanged)
    Q_PROPERTY(qlonglong openGroupCount READ openGroupCount NOTIFY countsChanged)
    Q_PROPERTY(QByteArray decisionTimeline READ decisionTimeline NOTIFY countsChanged)
    Q_PROPERTY(Decision currentGroupDecision READ qmlCurrentGroupDecision NOTIFY currentMotifChanged)
    Q_PROPERTY(bool hasResumableSession READ hasResumableSession NOTIFY resumableSessionChanged)
    Q_PROPERTY(bool showResumeChoice READ showResumeChoice NOTIFY resumeChoiceChanged)
    Q_PROPERTY(QString resumableSessionDescription READ resumableSessionDescription NOTIFY resumableSessionChanged)
    Q_PROPERTY(QString savedStatusText READ savedStatusText NOTIFY lastSavedAtChanged)
    Q_PROPERTY(QVariant lastSavedAt READ qmlLastSavedAt NOTIFY lastSavedAtChanged)
    Q_PROPERTY(bool trashCommitConfirmationAccepted READ trashCommitConfirmationAccepted WRITE setTrashCommitConfirmationAccepted NOTIFY runStateChanged)
    Q_PROPERTY(bool destructiveConfirmationAccepted READ destructiveConfirmationAccepted NOTIFY runStateChanged)
    Q_PROPERTY(bool inspectorVisible READ inspectorVisible WRITE setInspectorVisible NOTIFY inspectorVisibleChanged)
    Q_PROPERTY(bool advancedOptionsVisible READ advancedOptionsVisible WRITE setAdvancedOptionsVisible NOTIFY advancedOptionsVisibleChanged)
    Q_PROPERTY(QString reviewAuditRequestID READ reviewAuditRequestID NOTIFY auditChanged)
    // The request came by itself (the last motif decided), not from the user.
    Q_PROPERTY(bool reviewAuditRequestByItself READ reviewAuditRequestByItself NOTIFY auditChanged)
    Q_PROPERTY(bool isReviewAuditPresented READ isReviewAuditPresented NOTIFY auditChanged)
    Q_PROPERTY(QString pendingDecisionGroupID READ pendingDecisionGroupID NOTIFY auditChanged)
    Q_PROPERTY(bool pairingWasTransferred READ pairingWasTransferred NOTIFY setupChanged)
    Q_PROPERTY(bool canStartReview READ canStartReview NOTIFY setupChanged)
    Q_PROPERTY(bool acceptsReviewShortcuts READ acceptsReviewShortcuts NOTIFY shortcutsChanged)
    Q_PROPERTY(QStringList previewCandidates READ previewCandidates NOTIFY currentMotifChanged)
    Q_PROPERTY(QAbstractListModel* motifs READ motifs CONSTANT)
    Q_PROPERTY(QVariant sortProgress READ qmlSortProgress NOTIFY sortProgressChanged)
    Q_PROPERTY(QVariant lastResult READ qmlLastResult NOTIFY runStateChanged)
    Q_PROPERTY(QVariant storageEstimate READ qmlStorageEstimate NOTIFY runStateChanged)
    Q_PROPERTY(QVariant trashPreparation READ qmlTrashPreparation NOTIFY runStateChanged)
    Q_PROPERTY(bool canExecute READ canExecute NOTIFY executionStateChanged)
    Q_PROPERTY(int executionFileCount READ executionFileCount NOTIFY executionStateChanged)
    Q_PROPERTY(qlonglong sourceBytes READ sourceBytes NOTIFY executionStateChanged)
    Q_PROPERTY(int trashFileCount READ trashFileCount NOTIFY executionStateChanged)
    Q_PROPERTY(bool canCommitTrash READ canCommitTrash NOTIFY executionStateChanged)

public:
    // One undo step: the motif and each member file's decision before the change, in member order.
    struct HistoryEntry {
        QString groupID;
        QList<QPair<QString, std::optional<PhotoDecision>>> previous;
    };

    explicit TavelinViewModel(ControllerServices services, QObject* parent = nullptr);
    ~TavelinViewModel() override;

    // --- Published state (read on the view model's thread) ---
    AppRoute route() const { return m_route; }
    const QList<PhotoItem>& photos() const { return m_photos; }
    const QList<ReviewGroup>& reviewGroups() const { return m_reviewGroups; }
    qint64 currentIndex() const { return m_currentIndex; }
    QString sourceFolder() const { return m_sourceFolder; }
    QString destinationBaseFolder() const { return m_destinationBaseFolder; }
    QString destinationFolder() const { return m_destinationFolder; }
    QString runFolderName() const { return m_runFolderName; }
    QString eventName() const { return m_eventName; }
    bool groupByDate() const { return m_groupByDate; }
    std::optional<SortOperationMode> selectedOperationMode() const { return m_selectedOperationMode; }
    VerificationMode verificationMode() const { return m_verificationMode; }
    bool isApplying() const { return m_isApplying; }
    bool isCheckingStorage() const { return m_isCheckingStorage; }
    bool isPreviewReady() const { return m_isPreviewReady; }
    bool isCommittingDecision() const { return m_isCommittingDecision; }
    // A chosen base's file system is still being taken on a worker (see recordChosenBase).
    bool isTakingChosenBase() const { return m_chosenBasesBeingTaken > 0; }
    std::optional<QString> alertMessage() const { return m_alertMessage; }
    // Whether the alert answers a press on the control that asked for it (setAlertMessage), or came
    // without one (setUnaskedAlert): the alert then keeps the keys off its "OK".
    bool alertAnswersPress() const { return m_alertAnswersPress; }
    // Whether the alert says that the session folder's path now leads onto another drive than the
    // one it was last used on (the store's change of place not yet answered): the alert then offers
    // "Neuen Ort verwenden" (useNewSessionFolderPlace) beside "OK".
    bool alertOffersNewPlace() const;
    const std::optional<SortResult>& lastResult() const { return m_lastResult; }
    const std::optional<StorageEstimate>& storageEstimate() const { return m_storageEstimate; }
    const std::optional<SortProgress>& sortProgress() const { return m_sortProgress; }
    const std::optional<DecisionFeedback>& decisionFeedback() const { return m_decisionFeedback; }
    bool feedbackIsExiting() const { return m_feedbackIsExiting; }
    qint64 jpegAvailableCount() const { return m_jpegAvailableCount; }
    qint64 rawAvailableCount() const { return m_rawAvailableCount; }
    qint64 ignoredPhotoCount() const { return m_ignoredPhotoCount; }
    std::optional<FormatReviewChoice> selectedReviewChoice() const { return m_selectedReviewChoice; }
    // Motifs per decision; a decision no motif carries has no key.
    QMap<PhotoDecision, qint64> decisionCounts() const;
    const std::optional<SortSession>& resumableSession() const { return m_resumableSession; }
    std::optional<QDateTime> lastSavedAt() const { return m_lastSavedAt; }
    bool trashCommitConfirmationAccepted() const { return m_trashCommitConfirmationAccepted; }
    bool destructiveConfirmationAccepted() const { return m_destructiveConfirmationAccepted; }
    const std::optional<TrashPreparation>& trashPreparation() const { return m_trashPreparation; }
    bool inspectorVisible() const { return m_inspectorVisible; }
    bool advancedOptionsVisible() const { return m_advancedOptionsVisible; }
    QString reviewAuditRequestID() const { return m_reviewAuditRequestID; }
    bool reviewAuditRequestByItself() const { return m_reviewAuditRequestByItself; }
    bool isReviewAuditPresented() const { return m_isReviewAuditPresented; }
    QString pendingDecisionGroupID() const { return m_pendingDecisionGroupID; }
    bool pairingWasTransferred() const { return m_pairingWasTransferred; }

    // The two-way properties.
    void setAlertMessage(std::optional<QString> message);
    // An alert nobody's press asked for: a decision or a snapshot that could not be saved, a
    // failure a check found. The review's keys may be tapping on when it comes.
    // It never hides an alert that answers a press (a refused run whose snapshot cannot be saved
    // either): that one stays up as it is, "OK" taking the keys, and this message is said below
    // its own, once.
    void setUnaskedAlert(const QString& message);
    void setInspectorVisible(bool visible);
    void setAdvancedOptionsVisible(bool visible);
    void setTrashCommitConfirmationAccepted(bool accepted);

    // --- Derived state ---
    SortOperationMode selectedMode() const { return m_selectedOperationMode.value_or(SortOperationMode::safeCopy); }
    // Which modes may be chosen; the setup cards lock the others.
    const ModePolicy& modePolicy() const { return m_services.modePolicy; }
    SortOperationMode resultMode() const { return m_resultMode.value_or(selectedMode()); }
    const QList<ReviewGroup>& effectiveReviewGroups() const { return m_effectiveGroups; }
    std::optional<ReviewGroup> currentGroup() const;
    std::optional<PhotoItem> currentPhoto() const;
    std::optional<PhotoDecision> currentGroupDecision() const;
    std::optional<PhotoDecision> decision(const ReviewGroup& group) const;
    std::optional<PhotoDecision> decision(qsizetype motifIndex) const;
    std::optional<PhotoItem> photo(const ReviewGroup& group) const;
    std::optional<PhotoItem> photo(qsizetype motifIndex) const;
    QStringList previewCandidates() const;
    Q_INVOKABLE QStringList prefetchPreviewURLs() const;
    // The motifs for QML, row by row.
    MotifListModel* motifs() { return &m_motifModel; }
    // One byte per motif: 0 none, 1 keep, 2 maybe, 3 delete.
    QByteArray decisionTimeline() const { return m_timeline; }
    qint64 classifiedCount() const { return ReviewRules::decidedCount(m_counts); }
    qint64 openGroupCount() const { return std::max<qint64>(0, m_effectiveGroups.size() - classifiedCount()); }
    bool acceptsReviewShortcuts() const { return m_route == AppRoute::reviewing && !m_isReviewAuditPresented; }
    bool canStartReview() const;

    // --- Folder loading and setup ---
    Q_INVOKABLE void chooseSourceFolder();
    void load(const QString& folder);
    void chooseFormatReview(FormatReviewChoice choice);
    void selectOperationMode(SortOperationMode mode);
    Q_INVOKABLE void updateGroupByDate(bool value);
    void updateVerificationMode(VerificationMode mode);
    Q_INVOKABLE void chooseDestinationFolder();
    Q_INVOKABLE void updateRunFolderName(const QString& name);
    Q_INVOKABLE void startReviewing();
    Q_INVOKABLE void newSort();

    // --- Review ---
    void setPreviewReady(bool ready, const QString& url);
    // The last preview candidate of the current motif failed: the motif can still be decided.
    Q_INVOKABLE void setPreviewUnavailable(const QString& url);
    void classify(PhotoDecision decision);
    // QML's form (as reclassify's): Undecided is no decision to take and is reported.
    Q_INVOKABLE void classify(tavelin::TavelinViewModel::Decision decision);
    Q_INVOKABLE void undoLastDecision();
    void reclassify(PhotoDecision decision, const QString& groupID);
    void reclassify(Decision decision, const QString& groupID);
    Q_INVOKABLE void updateCurrentCategory(const QString& category);
    Q_INVOKABLE void requestReviewAudit();
    Q_INVOKABLE void consumeReviewAuditRequest(const QString& requestID);
    Q_INVOKABLE void setReviewAuditPresented(bool presented);
    Q_INVOKABLE void showGroupInMainReview(const QString& groupID);
    Q_INVOKABLE void installArrowKeyMonitor();
    Q_INVOKABLE void removeArrowKeyMonitor();
    bool hasKeyMonitor() const { return m_keyMonitor.has_value(); }

    // QML's forms of the enum-taking operations, under the same names: the core's enumerations are
    // not published, so QML passes the view model's own.
    Q_INVOKABLE void chooseFormatReview(tavelin::TavelinViewModel::ReviewChoice choice)
    {
        chooseFormatReview(FormatReviewChoice(int(choice)));
    }
    Q_INVOKABLE void selectOperationMode(tavelin::TavelinViewModel::OperationMode mode)
    {
        selectOperationMode(sortOperationMode(mode));
    }
    Q_INVOKABLE void updateVerificationMode(tavelin::TavelinViewModel::Verification mode)
    {
        updateVerificationMode(VerificationMode(int(mode)));
    }

    // The conversions between the core's decision and QML's, in both directions; a value outside
    // the core's decisions (Undecided included) is no decision.
    static Decision qmlDecision(std::optional<PhotoDecision> decision);
    static std::optional<PhotoDecision> photoDecision(int qmlDecision);
    // The one conversion of an operation mode between the core and QML, both ways, by number.
    static OperationMode qmlOperationMode(SortOperationMode mode) { return OperationMode(int(mode)); }
    static SortOperationMode sortOperationMode(OperationMode mode) { return SortOperationMode(int(mode)); }

    // --- Snapshots and the session side's hooks ---
    std::optional<SortSession> makeSessionSnapshot(std::optional<SortSessionStatus> status) const;
    void saveSessionSnapshot(std::optional<SortSessionStatus> status);
    void refreshStorageEstimate();
    void discoverResumableSession();
    // What the main window calls on its way in and out, and the resume offer of the welcome screen.
    // TavelinViewModelSessions.cpp gives them their full bodies.
    Q_INVOKABLE void saveSessionNow();
    Q_INVOKABLE void flushSessionBeforeTermination();
    Q_INVOKABLE void saveSessionDocument();
    Q_INVOKABLE void chooseSessionDocument();
    Q_INVOKABLE void resumeSavedSession();
    Q_INVOKABLE void ignoreSavedSession();
    // The photographer confirmed the session folder's new place (alertOffersNewPlace): the store
    // takes it as a first start would, the alert closes and the sessions there are looked up.
    Q_INVOKABLE void useNewSessionFolderPlace();
    bool showResumeChoice() const { return hasResumableSession() && m_route == AppRoute::welcome; }
    QString savedStatusText() const;
    // "12 Dateien entschieden · Hochzeit"; empty without an offer.
    QString resumableSessionDescription() const;
    // The undo steps of the current session.
    qsizetype historyCount() const { return m_history.size(); }
    const std::optional<SortResult>& preparedOrganizationResult() const { return m_preparedOrganizationResult; }
    bool metadataWasEnriched() const { return m_metadataWasEnriched; }
    // The current session, its lists being the view model's lists.
    std::optional<SortSession> session() const;
    qint64 lastEventSequence() const { return m_session ? m_session->lastEventSequence : 0; }

    // --- Completion flow and the standard run ---
    Q_INVOKABLE void beginCompletionFlow();
    Q_INVOKABLE void returnToReview();
    Q_INVOKABLE void applySort();
    Q_INVOKABLE void cancelExecution();
    // --- A prepared trash transaction ---
    Q_INVOKABLE void commitPreparedTrash();
    Q_INVOKABLE void deferPreparedTrash();
    Q_INVOKABLE void retryPendingSort();

    // --- Recovery import ---
    Q_INVOKABLE void chooseRecoveryCSV();
    // Installs a matched recovery list as a new paused session of `sourceFolder`, read on the drive
    // `sourceFolderPlace` records.
    void applyRecovery(const RecoveryMatch& match, const QString& sourceFolder,
                       const std::optional<ResultFolderPlace>& sourceFolderPlace = std::nullopt);

    // --- The completed screen's actions ---
    Q_INVOKABLE void saveReport();
    Q_INVOKABLE void showExecutionLog();
    Q_INVOKABLE void openResultInFinder();
    Q_INVOKABLE void openSafetyFolder();

    bool canExecute() const;
    bool canCommitTrash() const;
    // The files under review, then the pass-through files (undecided ones as keep).
    QList<PhotoItem> itemsForExecution() const;
    int executionFileCount() const { return int(m_photos.size() + m_passThroughPhotos.size()); }
    qint64 sourceBytes() const;
    // The bytes of a motif's files that are under review.
    qint64 totalBytes(const ReviewGroup& group) const;
    int trashFileCount() const;
    SortOptions currentOptions(const QString& destination) const;

    // Test access to state only a run sets.
    void setApplyingForTesting(bool applying) { setIsApplying(applying); }
    // Stands in for applying a saved session's files (decisions as stored), as the run half does.
    void replacePhotosForTesting(QList<PhotoItem> photos);

signals:
    void routeChanged();
    void photosChanged();
    void reviewGroupsChanged();
    void currentIndexChanged();
    void currentMotifChanged();
    void setupChanged();
    void isApplyingChanged();
    void isCheckingStorageChanged();
    void isPreviewReadyChanged();
    void isCommittingDecisionChanged();
    void alertMessageChanged();
    void feedbackChanged();
    void countsChanged();
    void resumableSessionChanged();
    // Emitted with resumableSessionChanged and routeChanged: the offer depends on both.
    void resumeChoiceChanged();
    void lastSavedAtChanged();
    void runStateChanged();
    void resultOperationModeChanged();
    void inspectorVisibleChanged();
    void advancedOptionsVisibleChanged();
    void auditChanged();
    void shortcutsChanged();
    void sortProgressChanged();
    // Anything canExecute, canCommitTrash or the run's figures depend on may have changed.
    void executionStateChanged();
    // A stored session or document was applied, route chosen: the preview gate is closed for the
    // current motif, whether or not it is the one already shown.
    void sessionApplied();

private:
    // In-flight decision writes: what a snapshot must show for their files until they are durable.
    struct InFlightWrite {
        quint64 token = 0;
        QHash<QString, std::optional<PhotoDecision>> restore;
    };
    struct WriteOutcome {
        enum class State { written, failed, stale } state = State::written;
        QString error;
        qint64 sequence = 0;
    };
    using WriteCallback = std::function<void(const WriteOutcome&)>;

    void checkThread() const;
    Route qmlRoute() const { return Route(int(m_route)); }
    QVariant qmlSelectedOperationMode() const;
    OperationMode qmlOperationMode() const { return qmlOperationMode(selectedMode()); }
    OperationMode qmlResultOperationMode() const { return qmlOperationMode(resultMode()); }
    Verification qmlVerificationMode() const { return Verification(int(m_verificationMode)); }
    QVariant qmlAlertMessage() const;
    void setQmlAlertMessage(const QVariant& value);
    QVariant qmlDecisionFeedback() const;
    QVariant qmlSelectedReviewChoice() const;
    Decision qmlCurrentGroupDecision() const { return qmlDecision(currentGroupDecision()); }
    QVariant qmlLastSavedAt() const;
    int photoCount() const { return int(m_photos.size()); }
    int motifCount() const { return int(m_effectiveGroups.size()); }
    QString currentGroupID() const;
    qint64 keepCount() const { return m_counts[size_t(PhotoDecision::keep)]; }
    qint64 maybeCount() const { return m_counts[size_t(PhotoDecision::maybe)]; }
    qint64 deleteCount() const { return m_counts[size_t(PhotoDecision::del)]; }
    bool hasResumableSession() const { return m_resumableSession.has_value(); }

    // Setters that notify only on change.
    void setRoute(AppRoute route);
    void setCurrentIndex(qint64 index);
    void setIsApplying(bool value);
    void setIsPreviewReady(bool value);
    void setIsCommittingDecision(bool value);
    void setFeedback(std::optional<DecisionFeedback> feedback, bool exiting);
    void setLastSavedAt(QDateTime when);
    void setAudit(QString requestID, bool presented, QString pendingGroupID);
    void requestReviewAudit(bool byItself);
    // Opens one of the file panels on the next turn of the event loop (a panel runs its own loop, so
    // the handler that asked returns first) and hands a chosen, non-empty path to `chosen`. Without
    // that panel, or when the user cancels, nothing happens.
    using FilePanel = std::function<std::optional<QString>(const FilePanelRequest&)> FilePanels::*;
    void askFilePanel(FilePanel panel, FilePanelRequest request, std::function<void(const QString&)> chosen);
    // Defined here: both halves of the class (separate translation units) store setup fields through it.
    template <typename T>
    void assignSetup(T& field, T value)
    {
        checkThread();
        if (assignIfChanged(field, std::move(value)))
            emit setupChanged();
    }

    // Loading and derived state.
    void resetTransientState();
    void prepareScannedPhotos(const QList<PhotoItem>& photos);
    void applyReviewChoice(FormatReviewChoice choice);
    void rebuildReviewGroups();
    void rebuildDerived();
    void recalculateCounts();
    void refreshMotifsOf(const QStringList& paths);
    void resolveRunFolderIfNeeded(const QString& base);
    // Takes the file system the chosen base lies on into the session (see SortSession::resultBasePlace).
    void recordChosenBase();
    void takeChosenBase(const std::optional<QUuid>& sessionID, const QString& base, const ResultFolderPlace& place);
    // Every snapshot goes to the store through here, so the view model knows which session has
    // been saved at all (a session whose load failed never is).
    QFuture<void> storeSnapshot(SortSession snapshot);
    void startMetadataEnrichment();
    void cancelMetadataEnrichment();
    void finishScan(quint64 loadGeneration, const QString& folder, const QList<PhotoItem>* photos,
                    const std::optional<ResultFolderPlace>& folderPlace, const QString& error);

    // Decisions.
    std::optional<PhotoDecision> fileDecision(const QString& path) const;
    void applyDecisions(std::optional<PhotoDecision> decision, const std::optional<QString>& category,
                        const QStringList& urls);
    void setFileDecision(const QString& path, std::optional<PhotoDecision> decision);
    // Writes an event into the session's journal; `done` is told once it is written, refused or
    // stale (the session it was for replaced meanwhile).
    void persistEvent(SessionEvent::Kind kind, const QStringList& urls, std::optional<PhotoDecision> decision,
                      std::optional<QString> category, qint64 nextIndex, WriteCallback done);
    // An event on its way to the journal. A store that no longer finds the session's snapshot (its
    // folder was removed or replaced), or finds the session continued elsewhere, is asked once more
    // after a fresh snapshot or in a session of the window's own; `retried` marks that second attempt.
    struct PendingEvent {
        SessionEvent::Kind kind;
        QStringList urls;
        std::optional<PhotoDecision> decision;
        std::optional<QString> category;
        qint64 nextIndex = 0;
        WriteCallback done;
        bool retried = false;
        PendingEvent retry() const
        {
            PendingEvent again = *this;
            again.retried = true;
            return again;
        }
    };
    // Its steps: waits for a continuation under way, writes the session's first snapshot where it
    // is not yet durable, then the line.
    void writeEvent(const PendingEvent& event);
    // For a step the event waits for (a continuation, a session of the window's own): the event
    // written once the step is done, or failed with the step's failure.
    std::function<void(std::optional<QString> failure)> writeEventAfter(const PendingEvent& event);
    // True when the session the event was written for (`generation`, `sessionID`) is no longer the
    // current one; the event is then written again where the window went on, or told stale.
    bool eventOutlived(const PendingEvent& event, quint64 generation, const QUuid& sessionID);
    // A write the store refused (`appending`: the line, else the snapshot before it).
    void eventRefused(const PendingEvent& event, const std::exception_ptr& error, bool appending);
    void eventWritten(const PendingEvent& event, qint64 sequence, quint64 token);
    void finishDecisionCommit(qint64 nextIndex, qint64 previousIndex, bool shouldPresentCompletion);
    // The watch on the session's files: once an event is acknowledged, a change in the session
    // folder (and a short periodic check, for what the folder's notifications miss: a journal
    // emptied in place, a watch the system refused) asks the store whether a restart would still
    // find every acknowledged event; when not, a fresh snapshot is written at once.
    void watchSessionFiles();
    void checkSessionFiles();
    // Another process went on with the session in the folder (a copy it continued put in its
    // place): the store writes nothing more of it, so what this window acknowledged is saved as a
    // session of its own, which the review goes on in and a restart finds, and the user is told at
    // once (`why`: the store's refusal). `then` is told once the new session's snapshot is written,
    // or why not (then it is not alerted here).
    // The session the window goes on in is made from the other process's continuation, read anew as
    // a restart reads it, with this window's decisions the other lacks after it (those acknowledged
    // past the last number both hold, and the one being written), so a restart offers every
    // acknowledged decision in one session. Where the window holds nothing the other lacks, no
    // session of its own is made: the review goes on in the other's, as read. Refusals met while
    // this is under way wait for it.
    void continueAsOwnSession(const SessionStoreError& refusal,
                              std::function<void(std::optional<QString> failure)> then = {});
    void continueAsOwnSessionOf(const QString& refused, const std::optional<SessionContinuation>& other);
    // The first sentence of what the window says of it: the session named by its photo folder and
    // by when the other last saved it.
    QString continuedElsewhereText(const std::optional<SessionContinuation>& other) const;
    void finishContinuation(const std::optional<QString>& failure);
    // Reads the session this window's own was made from anew where more of the other's files came,
    // and takes up what the other set since, field by field (see m_followed).
    void followContinuation();
    // Which of a photo's fields this window set that the other's continuation lacks: each is kept
    // as the window set it, every other field is taken from the other.
    struct OwnFields {
        bool decision = false;
        bool category = false;
    };
    // Takes the other process's decisions and categories over, field by field, for every field but
    // those in `own`; the decisions being written show what the other holds if their write fails
    // (unless acknowledged here since, `acknowledged`).
    void takeOverContinuation(const SortSession& other, const QHash<QString, OwnFields>& own,
                              const QSet<QString>& acknowledged);
    // The session the session `id` went on as after another process's continuation (itself when the
    // review went on in the other's), followed to the last; none when it never did.
    std::optional<QUuid> continuedAs(const QUuid& id) const;
    void showFeedback(PhotoDecision decision, const ReviewGroup& group);
    void scheduleReviewCompletion();
    void cancelReviewCompletion();
    // The last open motif was decided and the audit window that opens by itself has not opened
    // since: no decision is taken until it has (a tap of the rhythm that decided the last motif
    // would decide it again, once per tap), and its request is made again after every write that
    // ends while it is awaited, since a request asked for while a write is on its way is dropped.
    bool awaitsAudit() const;
    void previousPhoto();
    void writeUndoEvents(QList<QPair<QStringList, std::optional<PhotoDecision>>> events, qsizetype next,
                         QHash<QString, std::optional<PhotoDecision>> rollback, qint64 motifIndex, quint64 token);
    quint64 beginWrite(QHash<QString, std::optional<PhotoDecision>> restore);
    bool endWrite(quint64 token);
    qsizetype motifIndexOf(const QString& groupID) const;

    // The run half.
    QVariant qmlSortProgress() const;
    QVariant qmlLastResult() const;
    QVariant qmlStorageEstimate() const;
    QVariant qmlTrashPreparation() const;
    void setSortProgress(std::optional<SortProgress> progress);
    void setIsCheckingStorage(bool value);
    // The copy or move run, or (organize and trash) its organization phase and the staging.
    enum class RunKind { standard, trash };
    void applyStandardSort();
    void prepareTrashSort();
    // Runs `next` once no capture-date reading is in flight (at once when none is).
    void afterCaptureDates(std::function<void()> next);
    // Shows the run's screen and first progress, saves the session as running and starts the run once
    // the capture dates are read.
    void beginExecution(AppRoute route, RunKind kind, const QString& firstLabel);
    void startRun(RunKind kind, quint64 generation, std::shared_ptr<std::atomic<bool>> cancel);
    void executePlan(RunKind kind, quint64 generation, std::shared_ptr<std::atomic<bool>> cancel,
                     SortExecutionPlan plan, qint64 ignored);
    void finishRun(RunKind kind, quint64 generation, std::shared_ptr<std::atomic<bool>> cancel,
                   const SortExecutionPlan& plan, SortResult result, qint64 ignored);
    void stageDeletions(quint64 generation, std::shared_ptr<std::atomic<bool>> cancel, const SortExecutionPlan& plan,
                        SortResult organization);
    void endRunEarly(AppRoute route, const QString& alert, SortSessionStatus status);
    // A batch of the run's journaled records reaches the session, while it is still the one shown.
    void takeJournaledRecords(const QList<RunJournal::Entry>& batch, quint64 generation, const QUuid& sessionID);
    // Every change of the shown session goes through here: a run still journaling into the
    // session being left numbers its lines from that session's own journal from now on.
    void bumpSessionGeneration();
    // Saves a snapshot of the current session, then calls retry (or failed with the save's error).
    void retryAfterFreshSnapshot(quint64 generation, std::function<void()> retry,
                                 std::function<void(std::exception_ptr)> failed);
    enum class AppliedFrom { store, document };
    // `prepared`, when given and built from this session, is taken over instead of deriving the
    // review state here.
    void apply(const SortSession& session, AppliedFrom from, std::shared_ptr<const PreparedReview> prepared = nullptr);
    // Reads the carried transaction's journal; the confirmation screen opens then when the session
    // left the transaction awaiting it, or when its commit went partway.
    void startTrashReload(bool awaitedConfirmation, AppRoute routeWithoutTransaction);
    // The deferral's end: the transaction kept as given, the session saved paused and offered on
    // the welcome screen.
    void finishDeferral(TrashPreparation deferred);
    QString journalBase() const;
    void setResumableSession(std::optional<SortSession> session,
                             std::shared_ptr<const PreparedReview> prepared = nullptr);
    // Whether anything that writes into the current session is on its way: a run, a staging, a
    // commit, a deferral, or a decision, undo or audit change.
    bool isWritingDecision() const;

    ControllerServices m_services;

    // Published (in declaration order).
    AppRoute m_route = AppRoute::welcome;
    QList<PhotoItem> m_photos;
    QList<ReviewGroup> m_reviewGroups;
    qint64 m_currentIndex = 0;
    QString m_sourceFolder;
    QString m_destinationBaseFolder;
    QString m_destinationFolder;
    QString m_runFolderName;
    QString m_eventName;
    bool m_groupByDate = SortSession().groupByDate;  // the session's defaults, declared in SortSession.h
    std::optional<SortOperationMode> m_selectedOperationMode;
    VerificationMode m_verificationMode = SortSession().verificationMode;
    bool m_isApplying = false;
    bool m_isCheckingStorage = false;
    bool m_isPreviewReady = false;
    bool m_isCommittingDecision = false;
    int m_chosenBasesBeingTaken = 0;
    std::optional<QString> m_alertMessage;
    bool m_alertAnswersPress = true;
    std::optional<SortResult> m_lastResult;
    std::optional<SortOperationMode> m_resultMode;  // set with a result made in another mode than the selected
    std::optional<StorageEstimate> m_storageEstimate;
    std::optional<SortProgress> m_sortProgress;
    std::optional<DecisionFeedback> m_decisionFeedback;
    bool m_feedbackIsExiting = false;
    qint64 m_jpegAvailableCount = 0;
    qint64 m_rawAvailableCount = 0;
    qint64 m_ignoredPhotoCount = 0;
    std::optional<FormatReviewChoice> m_selectedReviewChoice;
    ReviewRules::DecisionCounts m_counts{};  // decisionCounts, by the decision's number
    std::optional<SortSession> m_resumableSession;
    std::shared_ptr<const PreparedReview> m_resumablePrepared;  // its review state, when derived already
    quint64 m_lookupGeneration = 0;  // only the latest start-up lookup offers its session
    // The lookup asked again while the session folder's drive is not attached, so that its
    // unfinished session is offered once the drive comes; the drive it waited for, once said.
    std::shared_ptr<ScheduledCall> m_lookupRetryTask;
    QString m_lookupWaitsForDrive;
    std::optional<QDateTime> m_lastSavedAt;
    bool m_trashCommitConfirmationAccepted = false;
    std::optional<TrashPreparation> m_trashPreparation;
    bool m_trashReloadPending = false;  // the carried transaction's journal is still being read
    bool m_inspectorVisible = false;
    bool m_advancedOptionsVisible = false;
    QString m_reviewAuditRequestID;
    bool m_reviewAuditRequestByItself = false;
    bool m_isReviewAuditPresented = false;
    QString m_pendingDecisionGroupID;
    bool m_pairingWasTransferred = false;
    bool m_destructiveConfirmationAccepted = false;

    // Private.
    QList<HistoryEntry> m_history;
    std::optional<quint64> m_keyMonitor;
    QList<PhotoItem> m_scannedInventory;
    QList<PhotoItem> m_passThroughPhotos;
    // The session's own fields; its photo lists are the view model's and are not kept here.
    std::optional<SortSession> m_session;
    std::shared_ptr<ScheduledCall> m_feedbackTask;
    std::shared_ptr<std::atomic<bool>> m_metadataCancel;
    std::shared_ptr<ScheduledCall> m_reviewCompletionTask;
    bool m_auditAwaited = false;  // see awaitsAudit()
    bool m_metadataWasEnriched = false;
    std::optional<QString> m_resolvedRunIdentity;
    std::optional<SortResult> m_preparedOrganizationResult;
    // The running execution's cancel flag, its record hops, and what waits for capture dates.
    std::shared_ptr<std::atomic<bool>> m_executionCancel;
    std::shared_ptr<class MainThreadHops> m_hops;
    std::shared_ptr<RunJournal> m_runJournal;
    // The result folder the organization phase was handed, kept for its trash transaction in this
    // process: the preparation and the commit (with its clean-up) work in that very folder. Dropped
    // on every screen but the staging's, the trash confirmation's and the commit's, and with the
    // session, so that it keeps no drive busy past the transaction (a commit taken up later holds
    // the folder anew).
    std::shared_ptr<const StoragePreflight::HeldResultFolder> m_trashResultFolder;
    int m_enrichmentsInFlight = 0;
    QList<std::function<void()>> m_afterCaptureDates;

    // Derived caches.
    MotifListModel m_motifModel{*this};
    QList<ReviewGroup> m_effectiveGroups;
    PhotoIndex m_photoIndex;
    QHash<QString, qsizetype> m_motifOfPath;   // file → its motif in m_effectiveGroups
    QHash<QString, qsizetype> m_motifIndexByID;  // motif id → first index
    QByteArray m_timeline;

    // Generations and in-flight writes.
    quint64 m_sessionGeneration = 0;
    quint64 m_loadGeneration = 0;
    quint64 m_enrichGeneration = 0;
    quint64 m_nextWriteToken = 0;
    std::optional<InFlightWrite> m_inFlight;
    // Whether a snapshot of the current session is known to be on disk. A journal line can only
    // be replayed onto a snapshot, so no event is written before one is.
    bool m_snapshotDurable = false;
    // The last session a snapshot was handed to the store for.
    std::optional<QUuid> m_snapshotStoredFor;
    std::unique_ptr<FolderWatch> m_sessionFolderWatch;
    std::shared_ptr<ScheduledCall> m_sessionCheckTask;
    bool m_sessionCheckRunning = false;
    bool m_sessionCheckAgain = false;
    bool m_freshSnapshotFailed = false;  // the watch's last fresh snapshot failed, and was said
    // Per photo, the numbers of the window's last acknowledged event on each of its fields in the
    // current session (0: none): another process's continuation is merged field by field.
    struct Acknowledged {
        qint64 decision = 0;
        qint64 category = 0;
    };
    QHash<QString, Acknowledged> m_acknowledgedAt;
    // Per session another process went on with, the session this window went on in.
    QHash<QUuid, QUuid> m_continuedAs;
    // The session another process went on with that this window made its current session from,
    // each photo's fields as the other held them when last read, and the number of this window's
    // last event then: what the other decides there later is taken up field by field.
    // `setHere`: the fields this window set in the other's session past what both held, kept as it
    // set them.
    struct FollowedContinuation {
        QUuid other;
        QHash<QString, QPair<std::optional<PhotoDecision>, QString>> theirs;
        QHash<QString, OwnFields> setHere;
        qint64 mergedAt = 0;
    };
    std::optional<FollowedContinuation> m_followed;
    // While a continuation is read and saved: who waits for it (refused writes, told once it is done).
    std::optional<QList<std::function<void(std::optional<QString> failure)>>> m_continuing;
};

}  // namespace tavelin
