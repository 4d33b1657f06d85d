// The file panels as Qt's own dialog shows them: a first size with the filter text and every column
// whole, and session document panels that start where session documents were last used.
#include "ui/shell/FileDialogPanels.h"

#include "UiTestSupport.h"

#include "support/TestSupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QTranslator>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace tavelin;
using namespace tavelin::FileDialogPanels;

namespace {

// Keeps the remembered folder in a plain public string, so a test can set it beforehand and read
// afterwards what rememberChoice stored.
struct RecordingMemory : FolderMemory {
    QString folder;
    QString sessionFolder() const override { return folder; }
    void setSessionFolder(const QString& f) override { folder = f; }
};

}  // namespace

TEST(FileDialogPanels, SessionPanelsStartInTheLastSessionFolderElseDocumentsElseHome)
{
    test::ScratchDir dir;
    const QString last = dir.mkdir(QStringLiteral("Sitzungen"));
    const QString documents = dir.mkdir(QStringLiteral("Dokumente"));
    const QString file = dir.write(QStringLiteral("datei.tavelin"));
    const QString home = dir.mkdir(QStringLiteral("home"));
    // Only names a path inside the scratch folder; no directory is made there, so it stands for a
    // folder that has been removed.
    const QString gone = dir.file(QStringLiteral("entfernt"));
    struct Case {
        const char* name;
        QString lastUsed;
        QString documents;
        QString expected;
    };
    // The candidates are tried in order, and one counts only if it is an existing directory. An
    // empty string, a missing path and a regular file are all passed over in the same way. Home is
    // the last resort.
    const Case cases[] = {
        {"last session folder", last, documents, last},
        {"never used: documents", QString(), documents, documents},
        {"last folder removed since: documents", gone, documents, documents},
        {"a file is no folder", file, documents, documents},
        {"no documents folder either: home", gone, gone, home},
        {"no documents folder named: home", QString(), QString(), home},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sessionStartFolder(c.lastUsed, c.documents, home), c.expected);
    }
}

TEST(FileDialogPanels, OnlySessionPanelsUseAndUpdateTheRememberedFolder)
{
    test::ScratchDir dir;
    RecordingMemory memory;
    memory.folder = dir.mkdir(QStringLiteral("Sitzungen"));

    FilePanelRequest session;
    session.title = QStringLiteral("Sitzung laden");
    // This flag, not the title, ties a panel to the remembered folder; the base panel below leaves
    // it unset.
    session.sessionDocument = true;
    EXPECT_EQ(withStartFolder(session, &memory).startFolder, memory.folder);
    // A panel that names its own folder keeps it.
    FilePanelRequest named = session;
    named.startFolder = QStringLiteral("/media/karte");
    EXPECT_EQ(withStartFolder(named, &memory).startFolder, QStringLiteral("/media/karte"));
    // Other panels (the result folder's base, the report) neither start there nor change it.
    FilePanelRequest base;
    base.title = QStringLiteral("Basis für den Ergebnisordner");
    EXPECT_TRUE(withStartFolder(base, &memory).startFolder.isEmpty());
    rememberChoice(base, dir.mkdir(QStringLiteral("Bilder")), &memory);
    // Compared with a path built anew from the scratch folder, since memory.folder is the very
    // value that might have changed.
    EXPECT_EQ(memory.folder, dir.file(QStringLiteral("Sitzungen")));

    // A confirmed session panel remembers the folder of its file, saved or opened.
    const QString saved = dir.mkdir(QStringLiteral("Archiv")) + QStringLiteral("/Urlaub.tavelin");
    // Only the folder Archiv is created, not the file in it. What is remembered is the parent of
    // the chosen path, so a save panel can report a file that has yet to be written.
    rememberChoice(session, saved, &memory);
    EXPECT_EQ(memory.folder, dir.file(QStringLiteral("Archiv")));
    EXPECT_EQ(withStartFolder(session, &memory).startFolder, dir.file(QStringLiteral("Archiv")));
}

TEST(FileDialogPanels, QtsOwnDialogShowsTheFilterAndEveryColumnWhole)
{
    // In German, as the application shows Qt's texts ("Verzeichnis", "Änderungsdatum").
    QTranslator german;
    ASSERT_TRUE(german.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    // Installed before the dialog is built, so its first size is worked out from the German texts.
    // It applies to the whole application, hence the removal at the end of the test.
    QCoreApplication::installTranslator(&german);

    test::ScratchDir dir;
    // The long folder name tests the name column, and the two files give the size column texts of
    // different length. Both files match the filter below, so three rows are expected.
    dir.mkdir(QStringLiteral("Hochzeit von Freunden und Nachbarn"));
    dir.write(QStringLiteral("Urlaub.tavelin"), QByteArray(2'500'000, 'x'));
    dir.write(QStringLiteral("Sommer.json"), QByteArray(120, 'x'));
    FilePanelRequest request;
    request.title = QStringLiteral("Sitzung laden");
    request.prompt = QStringLiteral("Laden");
    request.startFolder = dir.path();
    const QString filter = QStringLiteral("Tavelin-Sitzung oder JSON (*.tavelin *.TAVELIN *.json *.JSON)");
    request.nameFilters = {filter};

    QFileDialog dialog;
    // Has to come before show(), because the test is about the size the dialog first opens with.
    configure(dialog, Kind::openFile, request);
    {
        test::WarningCapture offscreen;  // "This plugin does not support propagateSizeHints()"
        dialog.show();
    }
    // The tree view belongs to the dialog Qt draws from its own widgets; with a native platform
    // dialog there would be no such child to measure.
    QTreeView* view = dialog.findChild<QTreeView*>();
    ASSERT_TRUE(view);
    // Qt's file system model reads the folder in the background, so the rows arrive only while
    // events are processed. Measuring earlier would find empty columns.
    ASSERT_EVENTUALLY(view->model()->rowCount(view->rootIndex()) == 3);
    QCoreApplication::processEvents();

    QComboBox* filters = nullptr;
    // The dialog has more than one combo box, so the one for the filter is recognised by the text
    // it currently shows.
    for (QComboBox* box : dialog.findChildren<QComboBox*>())
        if (box->currentText() == filter)
            filters = box;
    ASSERT_TRUE(filters);
    EXPECT_GE(filters->width(), filters->sizeHint().width());

    QHeaderView* header = view->header();
    const QFontMetrics metrics = view->fontMetrics();
    // Starts after the name column, which is checked on its own below. For the others both the
    // header and the text of each row must fit.
    for (int column = 1; column < header->count(); ++column) {
        SCOPED_TRACE(column);
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << "header cut";
        for (int row = 0; row < 3; ++row) {
            const QString text = view->model()->index(row, column, view->rootIndex()).data().toString();
            // Strictly less, because a text exactly as wide as its column would leave no room for
            // the cell's margins and would be cut short.
            EXPECT_LT(metrics.horizontalAdvance(text), header->sectionSize(column)) << text.toStdString();
        }
    }
    // The name keeps room of its own.
    EXPECT_GT(header->sectionSize(0), metrics.horizontalAdvance(QStringLiteral("Hochzeit von Freunden und Nachbarn")));
    QCoreApplication::removeTranslator(&german);
}
