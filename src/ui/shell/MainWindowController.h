#pragma once

// The main window's state and rules, kept out of QML so they can be tested without a window:
// which screen a route shows, the hooks that tie the window's life to the view model (key
// monitor, snapshot on close, flush on quit, audit window, menu commands), the one preview
// loader of the review screen, and the desktop services the view model gets from the window
// (file panels, announcer, arrow-key host, "a main window exists"). The QML only lays out and
// forwards.

#include "controller/ControllerServices.h"
#include "controller/TavelinViewModel.h"
#include "ui/audit/AuditWindowServices.h"
#include "ui/review/ReviewStage.h"
#include "ui/shell/PreviewLoading.h"
#include "ui/shell/SessionCommands.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace tavelin {

class ArrowKeyEventFilter;
class KeyPressFilter;
class PreviewPipeline;

class MainWindowController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application setup.")
    Q_PROPERTY(QString routeName READ routeName NOTIFY routeChanged)
    Q_PROPERTY(QString screenSource READ screenSource NOTIFY routeChanged)
    Q_PROPERTY(tavelin::SessionCommands* sessionCommands READ sessionCommands CONSTANT)
    Q_PROPERTY(QObject* previewLoader READ previewLoaderObject CONSTANT)
    Q_PROPERTY(int previewCandidateIndex READ previewCandidateIndex NOTIFY previewCandidateIndexChanged)
    Q_PROPERTY(QString announcement READ announcement NOTIFY announcementChanged)
    Q_PROPERTY(QImage stageImage READ stageImage NOTIFY stageChanged)
    Q_PROPERTY(QString stageImagePath READ stageImagePath NOTIFY stageChanged)
    Q_PROPERTY(bool stageIsLoading READ stageIsLoading NOTIFY stageChanged)
    Q_PROPERTY(bool stageDidFail READ stageDidFail NOTIFY stageChanged)
    Q_PROPERTY(tavelin::AuditWindowServices* auditServices READ auditServices CONSTANT)

public:
    explicit MainWindowController(PreviewPipeline& pipeline, QObject* parent = nullptr);
    // With another loader behind the preview (tests).
    // Without audit services the audit window's thumbnails come from the shared preview pipeline.
    explicit MainWindowController(std::unique_ptr<PreviewLoading> loading, QObject* parent = nullptr,
                                  std::unique_ptr<AuditWindowServices> auditServices = nullptr);
    ~MainWindowController() override;

    // Production only, before the view model is made: adds the window's services to `services`
    // (file panels parented to dialogParent(), the announcer, the arrow-key host, whether the
    // main window is shown). Tests give the view model fakes instead.
    ControllerServices withDesktopServices(ControllerServices services);

    // Connects the hooks. Call once, before the main window loads; the view model outlives nothing
    // of this controller's hooks (it must live at least as long as the controller).
    void setViewModel(TavelinViewModel* viewModel);
    TavelinViewModel* viewModel() const { return m_viewModel; }

    // The application's one record of held keys, which carries out the keys that press a control.
    KeyPressFilter* keyPresses() const { return m_keyPresses.get(); }

    // What quitting does (default QCoreApplication::quit); tests record it instead.
    void setQuitHandler(std::function<void()> quit) { m_quit = std::move(quit); }

    // The route table: the route's name (the photo model's raw name of it: "welcome", "trashStaging",
    // …), its screen file below the module, and what the screen is given.
    static QString routeName(TavelinViewModel::Route route);
    static QString screenName(TavelinViewModel::Route route);
    static QString screenSource(TavelinViewModel::Route route);
    QString routeName() const;
    QString screenSource() const;
    Q_INVOKABLE QVariantMap screenProperties() const;

    // Window hooks, called by the main window.
    Q_INVOKABLE void attachWindow(QQuickWindow* window);
    // The audit window, made at the first request: its showing (once it is mapped and holds the
    // keys) and its hiding are reported to the view model (hidden, the review's arrow keys belong to
    // the main window once more).
    Q_INVOKABLE void adoptAuditWindow(QWindow* window);
    // The window a file dialog opened now belongs to: the audit window while the user works in it
    // (it has the focus, or had it last of the two windows), else the main window. Closed, the
    // dialog gives the keys back to the window it was opened from.
    QWindow* dialogParent() const;
    // The audit window's operations on the application's windows and its thumbnails from the
    // controller's pipeline; tests may replace the thumbnail source.
    AuditWindowServices* auditServices() const { return m_auditServices.get(); }
    // The content appears (the window is shown): installs the key monitor, loads the preview.
    Q_INVOKABLE void contentAppeared();
    // The content disappears: removes the key monitor, saves a snapshot, clears the preview.
    Q_INVOKABLE void contentDisappeared();
    // The main window closes ("Beenden", Strg+Q, the close button): the disappear hook, then quit.
    Q_INVOKABLE void windowClosing();

    SessionCommands* sessionCommands() { return &m_commands; }
    // The stage the review screen shows (the four stage* values below), passed to it as "stage".
    ReviewStage* stage() { return &m_stage; }
    // The real loader (the application's; null behind a test's recorder).
    PhotoPreviewLoader& previewLoader() { return *m_loading->loader(); }
    QObject* previewLoaderObject() const;
    int previewCandidateIndex() const { return m_previewCandidateIndex; }
    QString announcement() const { return m_announcement; }
    // Sets the live status item's name; the same text twice is cleared and set again so that
    // both are announced.
    void announce(const QString& text);

    // Loads the current motif's preview candidates one after the other and prefetches its
    // neighbours; outside the review (or without candidates) it only clears the loader.
    void loadCurrentPreview();

    // What the stage shows. Only ever the loader's state for a file of the current motif: while
    // the loader still holds another motif's file the image is null and a load counts as due.
    QImage stageImage() const;
    QString stageImagePath() const;
    bool stageIsLoading() const;
    bool stageDidFail() const;

signals:
    void routeChanged();
    void previewCandidateIndexChanged();
    void announcementChanged();
    void stageChanged();
    // The view model asked for the audit window: open it, or raise the one already open.
    void auditWindowRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Reports the audit window shown to the view model the first time it is mapped and active.
    void noteAuditWindowState();
    void onCurrentMotifMaybeChanged();
    void onRouteChanged();
    void onAuditRequest();
    void onCandidateState(const QString& path, PhotoPreviewLoader::CandidateState state);
    bool loaderServesCurrentMotif() const;
    bool isReviewing() const;

    QPointer<TavelinViewModel> m_viewModel;
    SessionCommands m_commands;
    std::unique_ptr<PreviewLoading> m_loading;
    ReviewStage m_stage{{[this] { return stageImage(); }, [this] { return stageImagePath(); },
                         [this] { return stageIsLoading(); }, [this] { return stageDidFail(); }}};
    std::unique_ptr<AuditWindowServices> m_auditServices;
    std::shared_ptr<ArrowKeyEventFilter> m_keyFilter;
    std::unique_ptr<KeyPressFilter> m_keyPresses;
    QPointer<QQuickWindow> m_window;
    QPointer<QWindow> m_auditWindow;
    // Of the main and the audit window, the one that had the focus last.
    QPointer<QWindow> m_lastFocusWindow;
    std::function<void()> m_quit;
    QString m_lastGroupID;
    QString m_handledAuditRequest;
    QString m_announcement;
    int m_previewCandidateIndex = 0;
    bool m_appeared = false;
    // The audit window has held the keys since it was last shown.
    bool m_auditHeldKeys = false;
};

}  // namespace tavelin
