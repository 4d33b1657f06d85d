#pragma once

// The view model's file panels as Qt file dialogs: a QFileDialog object (the static helpers cannot
// set the accept button's text), modal over the main window. Where a Qt platform theme provides a
// desktop dialog (GTK, portal, KDE), Qt uses it; otherwise Qt's own dialog appears, whose context
// menu can delete and rename files. So every panel is read-only unless its operation lets the user
// make a folder: a photo must never be deleted from inside a picker.

#include "controller/ControllerServices.h"

#include <QString>

#include <functional>
#include <optional>

class QFileDialog;
class QWindow;

namespace tavelin::FileDialogPanels {

enum class Kind { folder, openFile, saveFile };

// Sets title, accept label, mode, filters, start folder, proposed name and the read-only flag.
void configure(QFileDialog& dialog, Kind kind, const FilePanelRequest& request);

// Shows a configured dialog modally over `parent` (may be null); no value when cancelled.
std::optional<QString> run(Kind kind, const FilePanelRequest& request, QWindow* parent);

// The three panels, each parented to whatever window `parent` returns at the time of the call.
FilePanels make(std::function<QWindow*()> parent);

}  // namespace tavelin::FileDialogPanels
