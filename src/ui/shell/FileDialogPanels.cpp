#include "ui/shell/FileDialogPanels.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTreeView>
#include <QWindow>

#include <algorithm>

namespace tavelin::FileDialogPanels {

namespace {

class SettingsFolderMemory final : public FolderMemory {
public:
    QString sessionFolder() const override { return settings().value(kKey).toString(); }
    void setSessionFolder(const QString& folder) override
    {
        QSettings stored = settings();
        stored.setValue(kKey, folder);
    }

private:
    static constexpr const char* kKey = "Panels/sessionFolder";
    static QSettings settings()
    {
        return QSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                             QStringLiteral("/Tavelin/Tavelin.conf"),
                         QSettings::IniFormat);
    }
};

bool isFolder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

}  // namespace

std::shared_ptr<FolderMemory> settingsFolderMemory()
{
    return std::make_shared<SettingsFolderMemory>();
}

QString sessionStartFolder(const QString& lastUsed, const QString& documents, const QString& home)
{
    for (const QString& folder : {lastUsed, documents})
        if (isFolder(folder))
            return folder;
    return home;
}

FilePanelRequest withStartFolder(FilePanelRequest request, const FolderMemory* memory)
{
    if (request.sessionDocument && request.startFolder.isEmpty())
        request.startFolder =
            sessionStartFolder(memory ? memory->sessionFolder() : QString(),
                               QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath());
    return request;
}

void rememberChoice(const FilePanelRequest& request, const QString& chosen, FolderMemory* memory)
{
    if (request.sessionDocument && memory && !chosen.isEmpty())
        memory->setSessionFolder(QFileInfo(chosen).absolutePath());
}

QSize dialogSize(QSize available)
{
    // Wide enough for "Tavelin-Sitzung oder JSON (*.tavelin *.TAVELIN *.json *.JSON)" beside its
    // label and for the name, size, type and date columns; tall enough for a dozen rows.
    QSize size(960, 600);
    if (available.isValid())
        size = size.boundedTo(available);
    return size;
}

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
            const QString suffix = QFileInfo(request.proposedFileName).suffix();
            if (!suffix.isEmpty())
                dialog.setDefaultSuffix(suffix);
        }
        break;
    }
    if (kind != Kind::folder && !request.nameFilters.isEmpty())
        dialog.setNameFilters(request.nameFilters);
    dialog.setOption(QFileDialog::ReadOnly, !request.canCreateFolders);

    // Qt's own dialog (no desktop dialog took over) opens small, its filter cut and its columns
    // at fixed widths ("Verzeichnis" cut short): a larger first size, and the detail columns as
    // wide as their contents with the name taking the rest.
    const QList<QTreeView*> views = dialog.findChildren<QTreeView*>();
    if (views.isEmpty())
        return;
    QScreen* screen = dialog.screen();
    dialog.resize(dialogSize(screen ? screen->availableSize() : QSize()));
    for (QTreeView* view : views) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        for (int column = 0; column < header->count(); ++column)
            header->setSectionResizeMode(column, column == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
}

std::optional<QString> run(Kind kind, const FilePanelRequest& asked, QWindow* parent, FolderMemory* memory)
{
    const FilePanelRequest request = withStartFolder(asked, memory);
    QFileDialog dialog;
    configure(dialog, kind, request);
    dialog.setModal(true);
    if (parent) {
        dialog.winId();  // makes the native window, whose transient parent can then be set
        if (QWindow* handle = dialog.windowHandle())
            handle->setTransientParent(parent);
    }
    const int result = dialog.exec();
    // The keys go back to the window the dialog was opened from: a window manager may hand them to
    // whichever window of the application it likes, or to none.
    if (parent && parent->isVisible()) {
        parent->requestActivate();
        // Where the platform activates at once, take the activation in now, before the caller goes
        // on (an alert it opens next remembers the control that has the keys).
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    if (result != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    rememberChoice(request, chosen.first(), memory);
    return chosen.first();
}

FilePanels make(std::function<QWindow*()> parent, std::shared_ptr<FolderMemory> memory)
{
    auto panel = [parent, memory](Kind kind) {
        return [parent, memory, kind](const FilePanelRequest& request) {
            return run(kind, request, parent ? parent() : nullptr, memory.get());
        };
    };
    return FilePanels{panel(Kind::folder), panel(Kind::openFile), panel(Kind::saveFile)};
}

}  // namespace tavelin::FileDialogPanels
