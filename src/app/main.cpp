// Tavelin's entry: one instance per user, then the application shell with its main window.
// The program reads no argument of its own; Qt's options stay Qt's.
#include "execution/ResumableSortExecutor.h"
#include "photo/PhotoLibraries.h"
#include "photo/PreviewPipeline.h"
#include "session/SessionStore.h"
#include "platform/SingleInstanceGuard.h"
#include "session/SessionStore.h"
#include "session/SessionStoreError.h"
#include "ui/shell/ApplicationShell.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TavelinPlugin)

int main(int argc, char** argv)
{
    // Before any thread exists: it sets an environment variable the JPEG decoder reads.
    tavelin::PhotoLibraries::initialize();
    // The file panels are widgets, so the application is a QApplication.
    QApplication app(argc, argv);

    // First, before anything touches the session folder: a second start hands over and ends.
    tavelin::SingleInstanceGuard guard;
    switch (guard.acquire()) {
    case tavelin::SingleInstanceGuard::Outcome::first:
    case tavelin::SingleInstanceGuard::Outcome::unavailable:  // the session folder's lock still guards
        break;
    case tavelin::SingleInstanceGuard::Outcome::activatedRunning:
        return 0;
    case tavelin::SingleInstanceGuard::Outcome::runningNotAnswering:
        QMessageBox::warning(nullptr, QStringLiteral("Tavelin"), tavelin::SingleInstanceGuard::alreadyRunningText());
        return 1;
    }

    // Independently of the guard (whose folder another login may not share): one process per
    // session folder. A folder that cannot be made yet is no reason to stop; every write will say so.
    try {
        tavelin::SessionStore::live()->claim();
    } catch (const tavelin::SessionStoreError& error) {
        if (error.kind() == tavelin::SessionStoreError::Kind::storeInUse) {
            QMessageBox::warning(nullptr, QStringLiteral("Tavelin"), error.description());
            return 1;
        }
    } catch (const tavelin::PosixError&) {
    }

    QApplication::setApplicationName(QStringLiteral("Tavelin"));
    // The X11 window class and the Wayland app id match the desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("tavelin"));
    QIcon icon;
    for (int size : {32, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/Tavelin/brand/tavelin-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    auto shell = tavelin::ApplicationShell::start({});
    if (!shell)
        return 1;
    QObject::connect(&guard, &tavelin::SingleInstanceGuard::activationRequested, &app,
                     [&shell] { shell->bringToFront(); });
    const int status = QApplication::exec();
    // The window goes before the application object. With it go the view model and its pools, so
    // nothing starts new work from here on; then every worker the program started is waited for,
    // so none is still running when the libraries clean up at exit.
    shell.reset();
    tavelin::ResumableSortExecutor::waitForAsyncRuns();
    tavelin::PreviewPipeline::shared().waitForIdle();
    tavelin::SessionStore::live()->waitIdle(600000);
    QThreadPool::globalInstance()->waitForDone();
    return status;
}
