// A doubt is held only on evidence about a file. An entry an earlier build held in doubt only
// because a drive was gone or its original was moved away for a while (the message it journaled
// then, its files' bytes and times untouched) is examined again by the next commit and goes on, and
// a reload already shows it so, so that its confirmation is offered again; one whose file changed
// since stays in doubt, waiting for a person.
#include "trash_ops_world.h"
#include "execution/trash/DurableTrashJournal.h"
#include "execution/trash/TrashServices.h"
#include "execution/trash/TrashStepHook.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

using namespace tavelin;
using namespace tavelin::test;

TEST(TrashDriveGone, AnEntryHeldInDoubtWhileItsDriveWasGoneIsExaminedAgain)
{
    enum class Where { beforeTheMoves, inTheCleanup };
    struct Case {
        const char* name;
        Where where;
        const char* message;
        bool copyChangedSince;
        // The original moved into another folder and back since: a new status-change time, the
        // same bytes and modification time.
        bool originalMovedAwayAndBack = false;
    };
    const Case cases[] = {
        {"the copy check's doubt", Where::beforeTheMoves, "Sicherheitskopie hat sich vor der Papierkorbaktion geändert.",
         false},
        {"the original's doubt", Where::beforeTheMoves,
         "Original ist vor der Papierkorbaktion nicht mehr eindeutig erreichbar.", false},
        {"the clean-up's doubt", Where::inTheCleanup,
         "Die Sicherheitskopie ließ sich nicht entfernen: Der Ergebnisordner ist nicht mehr erreichbar.", false},
        {"the copy check's doubt, the copy changed since", Where::beforeTheMoves,
         "Sicherheitskopie hat sich vor der Papierkorbaktion geändert.", true},
        {"the clean-up's doubt, the copy changed since", Where::inTheCleanup,
         "Die Sicherheitskopie ließ sich nicht entfernen: Der Ergebnisordner ist nicht mehr erreichbar.", true},
        {"the original's doubt, the original moved away and back since", Where::beforeTheMoves,
         "Originalidentität hat sich vor der Papierkorbaktion geändert.", false, true},
        {"the original's doubt, the original moved away and back and the copy changed since", Where::beforeTheMoves,
         "Originalidentität hat sich vor der Papierkorbaktion geändert.", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrashWorld world;
        world.addSource(QStringLiteral("IMG_1.JPG"), QByteArray(1000, 'a'));
        world.addSource(QStringLiteral("IMG_2.JPG"), QByteArray(2000, 'b'));
        const TrashPreparation prepared = world.prepare(world.groups({{QStringLiteral("IMG_1.JPG"),
                                                                       QStringLiteral("IMG_2.JPG")}}));
        ASSERT_EQ(prepared.entries.size(), 2);
        TrashEntry doubted = prepared.entries.back();
        if (c.where == Where::inTheCleanup) {
            // Stopped once the clean-up of the last entry began, its receipt journaled.
            std::optional<TrashSteps::HookForTesting> hook;
            hook.emplace([&](const char* step, const TrashEntry& entry) {
                if (QByteArray(step) == "after-cleanup-intent" && entry.id == doubted.id)
                    throw std::runtime_error("stopped");
            });
            EXPECT_THROW(world.commit(prepared), std::runtime_error);
            hook.reset();
            doubted = TrashTransactionCoordinator::reload(prepared, world.journalBase()).entries.back();
            ASSERT_TRUE(doubted.receipt);
        }
        doubted.message = QString::fromUtf8(c.message);
        doubted.state = TrashTransactionState::needsReview;
        {
            DurableTrashJournal journal(world.journalBase(), world.sessionID());
            journal.append(TrashTransactionState::needsReview, doubted, world.sessionID());
        }
        if (c.copyChangedSince) {
            QFile copy(doubted.stagingURL);
            ASSERT_TRUE(copy.open(QIODevice::Append));
            ASSERT_EQ(copy.write("x"), 1);
        }
        if (c.originalMovedAwayAndBack) {
            const QString away = world.dir().mkdir(QStringLiteral("Fotos/Woanders")) + QStringLiteral("/IMG_2.JPG");
            // Moved until the clock has moved on since the original was verified.
            do {
                ASSERT_TRUE(QFile::rename(doubted.sourceURL, away));
                ASSERT_TRUE(QFile::rename(away, doubted.sourceURL));
            } while (FileIdentity::capture(doubted.sourceURL, true).statusChangeNanoseconds
                         == doubted.sourceIdentity.statusChangeNanoseconds
                     && FileIdentity::capture(doubted.sourceURL, true).statusChangeSeconds
                            == doubted.sourceIdentity.statusChangeSeconds);
        }

        // What a window (or one after a restart) reads of the transaction before it is taken up.
        const FreedesktopTrashService lookup;
        const FreedesktopTrashReceiptValidator validator;
        const TrashEntry shown =
            TrashTransactionCoordinator::reload(prepared, world.journalBase(), &lookup, &validator).entries.back();
        EXPECT_EQ(shown.state, c.copyChangedSince ? TrashTransactionState::needsReview
                               : c.where == Where::inTheCleanup ? TrashTransactionState::trashedConfirmed
                                                                : TrashTransactionState::stagedVerified);

        std::optional<TrashTransactionError> error;
        try {
            world.commit(prepared);
        } catch (const TrashTransactionError& refusal) {
            error = refusal;
        }
        if (c.copyChangedSince) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), TrashTransactionError::Kind::transactionNeedsReview);
            EXPECT_EQ(world.lastStateOf(doubted.id), QStringLiteral("needsReview"));
            EXPECT_TRUE(QFileInfo::exists(doubted.stagingURL)) << "its copy kept for a person";
        } else {
            EXPECT_FALSE(error) << error->description().toStdString();
            for (const TrashEntry& entry : prepared.entries) {
                EXPECT_EQ(world.lastStateOf(entry.id), QStringLiteral("stageCleaned"));
                EXPECT_FALSE(QFileInfo::exists(entry.sourceURL));
                EXPECT_FALSE(QFileInfo::exists(entry.stagingURL));
            }
        }
    }
}
