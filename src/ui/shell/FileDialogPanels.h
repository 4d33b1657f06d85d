#pragma once

// The view model's file panels as Qt file dialogs: a QFileDialog object (the static helpers cannot
// set the accept button's text), modal over the window it was opened from. Where a Qt platform theme provides a
// desktop dialog (GTK, portal, KDE), Qt uses it; otherwise Qt's own dialog appears, whose context
// menu can delete and rename files. So every panel is read-only unless its operation lets the user
// make a folder: a photo must never be deleted from inside a picker.

#include "controller/ControllerServices.h"

#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QWindow;

namespace tavelin::FileDialogPanels {

enum class Kind { folder, openFile, saveFile };

// Where session documents were last opened or saved; kept between runs of the application.
class FolderMemory {
public:
    virtual ~FolderMemory() = default;
    virtual QString sessionFolder() const = 0;
    virtual void setSessionFolder(const QString& folder) = 0;
};
// The memory in the user's configuration folder ($XDG_CONFIG_HOME/Tavelin/Tavelin.conf).
std::shared_ptr<FolderMemory> settingsFolderMemory();

// The folder a session document panel opens in: the one last used for session documents, else the
// user's documents folder, else the home folder; the first of them that exists as a folder.
QString sessionStartFolder(const QString& lastUsed, const QString& documents, const QString& home);

// The request as the dialog is shown: a session document panel without a start folder of its own
// gets sessionStartFolder of the memory, the user's documents folder (XDG) and home.
FilePanelRequest withStartFolder(FilePanelRequest request, const FolderMemory* memory);

// After a panel was confirmed: a session document panel remembers the folder of the chosen file.
void rememberChoice(const FilePanelRequest& request, const QString& chosen, FolderMemory* memory);

// The first size of Qt's own dialog: room for the longest filter text and whole columns, within
// the space `available` (empty: no limit).
QSize dialogSize(QSize available);

// Sets title, accept label, mode, filters, start folder, proposed name and the read-only flag,
// and, for Qt's own dialog, a size and columns that show the filter and every column whole.
void configure(QFileDialog& dialog, Kind kind, const FilePanelRequest& request);

// Shows a configured dialog modally over `parent` (may be null), which has the focus again once it
// closes; no value when cancelled.
std::optional<QString> run(Kind kind, const FilePanelRequest& request, QWindow* parent,
                           FolderMemory* memory = nullptr);

// The three panels, each parented to whatever window `parent` returns at the time of the call;
// session document panels start in and update `memory`.
FilePanels make(std::function<QWindow*()> parent, std::shared_ptr<FolderMemory> memory = settingsFolderMemory());

}  // namespace tavelin::FileDialogPanels
