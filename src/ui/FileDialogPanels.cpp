/*
 * Builds the folder, open and save dialogs from a request, runs them modally and returns the
 * chosen path, with make packaging the three as callables.
 */
#include "ui/FileDialogPanels.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QWindow>

namespace tavelin::FileDialogPanels {

void configure(QFileDialog& dialog, Kind kind, const FilePanelRequest& request)
{
    dialog.setWindowTitle(request.title);
    if (!request.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.startFolder.isEmpty())
        dialog.setDirectory(request.startFolder);
    switch (kind) {
    case Kind::folder:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    case Kind::openFile:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case Kind::saveFile:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!request.proposedFileName.isEmpty()) {
            dialog.selectFile(request.proposedFileName);
            // A proposed "session.json" sets the default suffix "json", so a typed "trip" is
            // returned as "trip.json". For several dots only the last part counts.
            const QString suffix = QFileInfo(request.proposedFileName).suffix();
            if (!suffix.isEmpty())
                dialog.setDefaultSuffix(suffix);
        }
        break;
    }
    // Name filters are skipped for folders, where there are no files to filter.
    if (kind != Kind::folder && !request.nameFilters.isEmpty())
        dialog.setNameFilters(request.nameFilters);
    // ReadOnly is the inverse of the request's flag: it is what keeps the dialog from creating
    // folders.
    dialog.setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
}

std::optional<QString> run(Kind kind, const FilePanelRequest& request, QWindow* parent)
{
    QFileDialog dialog;
    configure(dialog, kind, request);
    dialog.setModal(true);
    if (parent) {
        dialog.winId();  // makes the native window, whose transient parent can then be set
        if (QWindow* handle = dialog.windowHandle())
            handle->setTransientParent(parent);
    }
    // exec() blocks in its own event loop until the dialog closes. Cancelling and an empty
    // selection both return nullopt.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.first();
}

FilePanels make(std::function<QWindow*()> parent)
{
    auto panel = [parent](Kind kind) {
        // The parent function is called each time a panel opens, not when make runs, so the window
        // is the one current at that moment. An empty function means no parent.
        return [parent, kind](const FilePanelRequest& request) { return run(kind, request, parent ? parent() : nullptr); };
    };
    // The order must match the members of FilePanels, because the three callables are assigned by
    // position.
    return FilePanels{panel(Kind::folder), panel(Kind::openFile), panel(Kind::saveFile)};
}

}  // namespace tavelin::FileDialogPanels
