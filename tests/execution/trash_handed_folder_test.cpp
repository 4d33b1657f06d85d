// An organize-and-trash run hands the result folder it was given by the storage check on to its trash
// transaction: the preparation, the commit and the commit's clean-up work in that very folder and
// never open it again by path. Here the folder is moved aside between the run and a step, and a
// byte-identical copy of it (safety copies included) put at its path: the step refuses naming the
// folder as out of reach, reads nothing at the path as a copy, and writes or removes nothing there
// or in the folder moved aside. Both for a session that recorded where its run made the folder and
// for one that recorded only the base chosen for it, where holding the folder anew would take the
// copy at the path without a word.
#include "SortFixture.h"
#include "trash_ops_support.h"
#include "support/DriveTexts.h"
#include "execution/StoragePreflight.h"
#include "execution/trash/TrashServices.h"
#include "execution/trash/TrashStepHook.h"
#include "execution/trash/TrashTransactionCoordinator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <memory>
#include <optional>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// Puts a copy of every folder and file below `from` at `to` (which must not exist yet).
void copyTree(const QString& from, const QString& to)
{
    ASSERT_TRUE(QDir().mkpath(to));
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir())
            ASSERT_TRUE(QDir().mkpath(target)) << target.toStdString();
        else
            ASSERT_TRUE(QFile::copy(path, target)) << target.toStdString();
    }
}

}  // namespace

TEST(TrashHandedFolder, EachStepWorksInTheRunsFolderNeverInWhatNowStandsAtItsPath)
{
    enum class Step { prepare, commit, cleanup };
    struct Case {
        const char* name;
        Step step;
        bool recordedPlace;  // the session recorded where the run made the folder, not only its base
    };
    const Case cases[] = {
        {"the preparation, with the place recorded", Step::prepare, true},
        {"the preparation, with only the base recorded", Step::prepare, false},
        {"the commit, with the place recorded", Step::commit, true},
        {"the commit, with only the base recorded", Step::commit, false},
        {"the clean-up, with the place recorded", Step::cleanup, true},
        {"the clean-up, with only the base recorded", Step::cleanup, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrivateTrashEnvironment trash;
        ScratchDir photos, home;
        const QString base = home.mkdir(QStringLiteral("Fotos"));
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        const QString aside = home.file(QStringLiteral("Beiseite"));
        const QString journalBase = home.mkdir(QStringLiteral("Sitzungen"));
        const QList<PhotoItem> items{
            writePhoto(photos, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000, 1)),
            writePhoto(photos, QStringLiteral("IMG_2.JPG"), PhotoDecision::del, photoBytes(2000, 2)),
            writePhoto(photos, QStringLiteral("IMG_3.JPG"), PhotoDecision::del, photoBytes(3000, 3)),
        };
        SortOptions options = optionsFor(result, SortOperationMode::organizeAndTrash);
        options.chosenBase = StoragePreflight::chosenBasePlace(base);
        ASSERT_TRUE(options.chosenBase);
        const auto held = std::make_shared<const StoragePreflight::HeldResultFolder>(
            StoragePreflight::prepareHeldResultFolder(options));
        if (c.recordedPlace)
            options.madeResultFolder = held->place;
        const SortExecutionPlan plan = ResumableSortExecutor::buildPlan(items, options, {});
        ASSERT_EQ(ResumableSortExecutor::executeOrganizationPhase(plan, {}, [](const ExecutionRecord&) {}, {}, {}, held)
                      .errors,
                  QStringList{});

        // The folder moved aside, a byte-identical copy of it put at its path.
        QStringList atThePath, setAside;
        const auto moveAside = [&] {
            ASSERT_TRUE(QDir().rename(result, aside));
            ASSERT_NO_FATAL_FAILURE(copyTree(aside, result));
            atThePath = entriesBelow(result);
            setAside = entriesBelow(aside);
        };
        const QUuid session = QUuid::createUuid();
        const auto prepare = [&] {
            return TrashTransactionCoordinator::prepare(session, plan.deletionGroups, options, held.get(), journalBase,
                                                        AcceptingChecker(), {});
        };
        const auto commit = [&](const TrashPreparation& prepared) {
            return TrashTransactionCoordinator::commit(prepared, options, held.get(), journalBase,
                                                       FreedesktopTrashService(), FreedesktopTrashReceiptValidator(), {});
        };

        if (c.step == Step::prepare) {
            ASSERT_NO_FATAL_FAILURE(moveAside());
            try {
                prepare();
                ADD_FAILURE() << "prepared in what stands at the path";
            } catch (const ResumableSortError& error) {
                EXPECT_EQ(error.description(), resultFolderUnreachableText(result));
            } catch (const std::exception& error) {
                ADD_FAILURE() << "refused otherwise: " << error.what();
            }
        } else {
            const TrashPreparation prepared = prepare();
            ASSERT_EQ(prepared.entries.size(), 2);
            std::optional<TrashSteps::HookForTesting> hook;
            if (c.step == Step::commit) {
                ASSERT_NO_FATAL_FAILURE(moveAside());
            } else {
                // Every original in the trash, the copies not yet removed.
                hook.emplace([&](const char* step, const TrashEntry& entry) {
                    if (QByteArray(step) == "after-trash-confirmed" && entry.id == prepared.entries.back().id)
                        moveAside();
                });
            }
            // The commit and its clean-up alike: refused naming the folder, nothing held in doubt for it.
            try {
                commit(prepared);
                ADD_FAILURE() << "committed through what stands at the path";
            } catch (const ResumableSortError& error) {
                EXPECT_EQ(error.description(), resultFolderUnreachableText(result));
            } catch (const std::exception& error) {
                ADD_FAILURE() << "refused otherwise: " << error.what();
            }
            hook.reset();
            ASSERT_FALSE(atThePath.isEmpty()) << "the step was reached";
            const TrashPreparation now = TrashTransactionCoordinator::reload(prepared, journalBase);
            for (qsizetype i = 0; i < now.entries.size(); ++i) {
                SCOPED_TRACE(now.entries[i].sourceURL.toStdString());
                // Refused before anything was journaled: no copy blamed as changed, no original moved.
                if (c.step == Step::commit) {
                    EXPECT_EQ(now.entries[i].state, TrashTransactionState::stagedVerified);
                    EXPECT_TRUE(QFileInfo::exists(now.entries[i].sourceURL));
                } else {
                    EXPECT_EQ(now.entries[i].state, TrashTransactionState::trashedConfirmed);
                    EXPECT_FALSE(QFileInfo::exists(now.entries[i].sourceURL)) << "its original stays in the trash";
                }
            }
        }
        EXPECT_EQ(entriesBelow(result), atThePath) << "nothing written or removed at the path";
        EXPECT_EQ(entriesBelow(aside), setAside) << "the run's folder kept as it was";
    }
}
