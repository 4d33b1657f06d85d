// The window's services: file panels that can never delete a photo, and the announcer.
#include "ui/shell/FileDialogPanels.h"
#include "ui/shell/MainWindowController.h"
#include "photo/PreviewPipeline.h"

#include <QFileDialog>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tavelin;
using Kind = FileDialogPanels::Kind;

// The folder kind appears twice, with the flag off and on, so the read-only option is shown to
// follow canCreateFolders and not the kind of panel.
TEST(FileDialogPanels, PanelsAreReadOnlyUnlessTheOperationLetsTheUserMakeAFolder)
{
    struct Row {
        Kind kind;
        bool canCreateFolders;
        QFileDialog::FileMode mode;
        QFileDialog::AcceptMode accept;
    };
    const Row rows[] = {
        {Kind::folder, false, QFileDialog::Directory, QFileDialog::AcceptOpen},
        {Kind::folder, true, QFileDialog::Directory, QFileDialog::AcceptOpen},
        {Kind::openFile, false, QFileDialog::ExistingFile, QFileDialog::AcceptOpen},
        {Kind::saveFile, true, QFileDialog::AnyFile, QFileDialog::AcceptSave},
    };
    for (const Row& row : rows) {
        // The kind stands in the tens and the flag in the units, so the traces of the two folder
        // rows differ by one.
        SCOPED_TRACE(int(row.kind) * 10 + int(row.canCreateFolders));
        FilePanelRequest request;
        request.title = QStringLiteral("Sitzung laden");
        request.prompt = QStringLiteral("Laden");
        request.canCreateFolders = row.canCreateFolders;
        request.proposedFileName = QStringLiteral("Urlaub.tavelin");
        request.nameFilters = {QStringLiteral("Tavelin-Sitzung (*.tavelin)")};
        // A new dialog for each row, so that no option set for one kind carries over into the
        // next.
        QFileDialog dialog;
        FileDialogPanels::configure(dialog, row.kind, request);
        EXPECT_EQ(dialog.testOption(QFileDialog::ReadOnly), !row.canCreateFolders);
        EXPECT_EQ(dialog.fileMode(), row.mode);
        EXPECT_EQ(dialog.acceptMode(), row.accept);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Sitzung laden"));
        EXPECT_EQ(dialog.labelText(QFileDialog::Accept), QStringLiteral("Laden"));
        EXPECT_EQ(dialog.testOption(QFileDialog::ShowDirsOnly), row.kind == Kind::folder);
        // The request sets no suffix of its own; "tavelin", without a dot, occurs only inside the
        // proposed file name and the name filter.
        if (row.kind == Kind::saveFile) {
            EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("tavelin"));
        }
    }
}

// Three calls give four signals: a repeated text is preceded by an empty one, because a listener
// that compares values would not notice "Behalten" following "Behalten". A different text, such as
// "Löschen", follows without the empty step.
TEST(Announcer, TheSameTextTwiceIsAnnouncedTwice)
{
    PreviewPipeline pipeline(std::nullopt);
    MainWindowController controller(pipeline);
    QStringList names;
    // Reads the property inside each signal, so the list holds what a binding would see at that
    // moment, the short-lived empty text included.
    QObject::connect(&controller, &MainWindowController::announcementChanged, &controller,
                     [&] { names.append(controller.announcement()); });
    controller.announce(QStringLiteral("Behalten"));
    controller.announce(QStringLiteral("Behalten"));
    controller.announce(QStringLiteral("Löschen"));
    EXPECT_EQ(names, (QStringList{QStringLiteral("Behalten"), QString(), QStringLiteral("Behalten"),
                                  QStringLiteral("Löschen")}));
}
