// The audit window over many motifs, under our own Xvfb with real GL through Mesa's software
// rasteriser (QSG_INFO prints the renderer). Each measurement runs in a fresh process, the kinds
// alternating over three rounds so they see the same load:
//   open:   requestReviewAudit() to the audit window's first frameSwapped, for an empty window of
//           the same size (the platform's floor), 100 motifs and 50,000 motifs (25,000 JPEG + RAW
//           pairs and 25,000 single JPEGs, all decided);
//   scroll: 50,000 motifs, contentY advanced 40 px per frame for 600 frames while thumbnails load
//           from the real preview pipeline (a renderer that paints 720 × 480 after 20 ms), against
//           the same window redrawn 600 times without moving;
//   memory: resident memory at the first frame, after a fling over 2,000 rows at 200 px per frame
//           and back, and after 2,000 rows at 40 px per frame; the most loader pictures alive.
//   search: wall and GUI-thread CPU time of a filter change and of search keystrokes: typing on,
//           deleting a character, changing the filter during a search, clearing it
//           (`bench_ui_audit search [rounds]` measures only these).
// The targets (≤ 300 ms, p95 ≤ 16 ms) hold on a quiet machine; the ratios are compared under any load.
#include "PrivateDisplay.h"
#include "WholeProcessTiming.h"
#include "controller/TavelinViewModel.h"
#include "photo/PhotoLibraries.h"
#include "photo/PreviewPipeline.h"
#include "ui/shell/ApplicationShell.h"
#include "ui/audit/AuditThumbnailLoader.h"
#include "ui/audit/AuditWindowServices.h"
#include "ui/shell/MainWindowController.h"
#include "ui/audit/ReviewAuditState.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <vector>

// Runs as parent and as child. The parent starts its own executable again with --child for one
// measurement at a time, on a private display and with a home path of its own, and reads the
// figures back as "key value" lines from standard output. In the child, one function sets up the
// shell and opens the audit window; the kind decides where it stops or which frames and calls it
// times after that. A failed child gives the parent an empty set of values, so the loops in main()
// check for missing figures before they divide or collect. The ratios are taken between figures of
// the same round.
Q_IMPORT_QML_PLUGIN(TavelinPlugin)

namespace {

using namespace tavelin;

// Gives the VmRSS line of this process without its key, for example "412000 kB", or "?" when it
// cannot be read. The unit stays in the text, so the parent prints the value as it is and does not
// convert it to a number.
QByteArray resident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified();
    return "?";
}

// `motifs` motifs: the first half JPEG + RAW pairs, the rest single JPEGs, decided in turn.
QList<PhotoItem> decidedPhotos(int motifs)
{
    QList<PhotoItem> photos;
    const PhotoDecision decisions[] = {PhotoDecision::keep, PhotoDecision::maybe, PhotoDecision::del};
    for (int i = 0; i < motifs; ++i) {
        const QString base = QStringLiteral("/bench/Fotos/IMG_%1").arg(i, 6, 10, QLatin1Char('0'));
        // The integer half decides: with 50,000 motifs, indexes 0 to 24,999 give two files and the
        // rest one, 75,000 photos in all. An odd count puts the extra motif among the single
        // JPEGs.
        const QStringList files = i < motifs / 2 ? QStringList{base + ".JPG", base + ".NEF"} : QStringList{base + ".JPG"};
        for (const QString& file : files) {
            PhotoItem photo;
            photo.sourceURL = file;
            photo.formatGroup = PhotoFormat::classify(file);
            photo.fileSize = 5'000'000;
            photo.relativePath = QFileInfo(file).fileName();
            photo.captureDate = QDateTime(QDate(2024, 6, 15), QTime(9, 0), Qt::UTC);
            photo.modificationDate = photo.captureDate;
            // Taken from the motif's index, not the file's, so both files of a pair carry the same
            // decision. Of 50,000 motifs 16,667 are keep, 16,667 maybe and 16,666 del.
            photo.decision = decisions[i % 3];
            photos.append(photo);
        }
    }
    return photos;
}

// The list is a visual child of the window's content, not a QObject child: walk childItems().
QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    // Depth first, with the root itself tested before its children; the first match wins, and null
    // means that no item below the root has the name.
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

// A child that cannot measure says why on stderr, which the parent prints.
int fail(const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    // Becomes the child's exit code, on which measure() discards whatever figures were already
    // printed.
    return 1;
}

// Runs the event loop until the condition holds or the time is up, and does not say which, so a
// caller that depends on the condition has to test it again. A condition that stays false turns it
// into a fixed pause during which events still run.
void waitUntil(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One measurement in this process; prints "key value" lines.
int child(const QString& kind, int motifs)
{
    PhotoLibraries::initialize();
    // QApplication keeps referring to argc and argv for its whole life, so both are put on the
    // heap and left there. It sees a command line of just the program name, without the --child
    // arguments.
    QApplication app(*new int(1), new char*[2]{const_cast<char*>("bench_ui_audit"), nullptr});
    // Handled before any photo, service or shell exists, so the floor holds the cost of a bare
    // window alone.
    if (kind == QLatin1String("open-empty")) {
        ApplicationShell::prepareApplication();
        QQuickWindow window;
        // The parent divides the audit window's time by this one's, so the size has to follow the
        // audit window's if that changes.
        window.resize(1180, 780);
        QElapsedTimer timer;
        qint64 swapped = -1;
        // The direct connection takes the time in the thread that swaps, without waiting for the
        // GUI thread to get to a queued call. The test for -1 keeps the first swap and ignores
        // later ones.
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window,
                         [&] { if (swapped < 0) swapped = timer.nsecsElapsed(); }, Qt::DirectConnection);
        // Started before show(), so creating the platform window counts as part of the opening.
        timer.start();
        window.show();
        waitUntil([&] { return swapped >= 0; });
        std::printf("open %.1f\n", swapped / 1e6);
        return 0;
    }

    const QList<PhotoItem> photos = decidedPhotos(motifs);
    ControllerServices services;
    // Returns the same photos with their decisions taken off, as a fresh scan would. The lambda
    // holds its own list and strips a copy of it, so the decided photos stay intact for
    // replacePhotosForTesting() below.
    services.scanner = [photos](const QString&) {
        QList<PhotoItem> scanned = photos;
        for (PhotoItem& photo : scanned)
            photo.decision.reset();
        return scanned;
    };
    // Hands the list back as it came, so this step reads no metadata from the invented paths.
    services.enricher = [](QList<PhotoItem> list, const std::function<bool()>&) { return list; };
    services.scheduler = makeTimerScheduler();
    services.clock = [] { return QDateTime::currentDateTimeUtc(); };
    // The services refer to this folder by reference. It is declared before the shell and
    // therefore destroyed after it.
    QTemporaryDir scratch;
    services.picturesFolder = [&scratch] { return scratch.path(); };
    services.interactivePool = std::make_shared<QThreadPool>();
    services.backgroundPool = std::make_shared<QThreadPool>();
    auto shell = ApplicationShell::start({services, /*quitOnSignals=*/false, /*show=*/true});
    if (!shell)
        return fail("the application shell did not start");
    TavelinViewModel& vm = shell->viewModel();
    PreviewPipeline pipeline(scratch.path() + QStringLiteral("/previews"),
                             [](const QString&, int, std::stop_token) -> PreviewPipeline::Result {
                                 QThread::msleep(20);
                                 // Four bytes per pixel make 1,382,400 bytes for each picture
                                 // before any scaling, which matters when reading the memory
                                 // figures.
                                 QImage image(720, 480, QImage::Format_ARGB32_Premultiplied);
                                 image.fill(QColor(90, 120, 160));
                                 return PreviewPayload::fromImage(image);
                             });
    // Has to come before requestReviewAudit(), so that the window finds this source when it opens.
    shell->controller().auditServices()->setThumbnails(std::make_shared<PipelineThumbnailSource>(pipeline));

    vm.load(QStringLiteral("/bench/Fotos"));
    // Loading finishes through the event loop; the choices below belong to the setup step and have
    // to wait for it.
    waitUntil([&] { return vm.route() == AppRoute::setup; });
    vm.chooseFormatReview(FormatReviewChoice::both);
    vm.selectOperationMode(SortOperationMode::safeCopy);
    vm.startReviewing();
    // The scan delivered undecided photos, so the decided ones are put in here, once the review
    // has started and before the audit is requested.
    vm.replacePhotosForTesting(photos);
    waitUntil([&] { return shell->mainWindow()->isExposed(); });
    // The condition is never true, so this is half a second for the main window's remaining
    // start-up work, which would otherwise fall into the timed opening.
    waitUntil([&] { return false; }, 500);

    QElapsedTimer timer;
    qint64 swapped = -1;
    // Started before the request, so the work done inside requestReviewAudit() counts. The window
    // can be looked up, and its signal connected, only after that call.
    timer.start();
    vm.requestReviewAudit();
    auto* audit = qobject_cast<QQuickWindow*>(shell->mainWindow()->property("auditWindow").value<QObject*>());
    if (!audit)
        return fail("requestReviewAudit() opened no audit window");
    QObject::connect(audit, &QQuickWindow::frameSwapped, audit,
                     [&] { if (swapped < 0) swapped = timer.nsecsElapsed(); }, Qt::DirectConnection);
    waitUntil([&] { return swapped >= 0; });
    // waitUntil() also returns when its minute is over; without this test a value of -1 would be
    // printed as a time.
    if (swapped < 0)
        return fail("the audit window swapped no frame within a minute");
    if (kind == QLatin1String("open")) {
        std::printf("open %.1f\n", swapped / 1e6);
        return 0;
    }
    std::printf("rss-first-frame %s\n", resident().constData());
    auto* state = qobject_cast<ReviewAuditState*>(audit->property("auditState").value<QObject*>());
    QQuickItem* list = findItem(audit->contentItem(), QStringLiteral("audit.list"));
    if (!state)
        return fail("the audit window has no auditState");
    if (!list)
        return fail("no item named audit.list below the audit window's content");

    // Frames: each swap (render thread) queues the next step on the GUI thread.
    std::vector<double> intervals;
    // Time of the previous swap as the GUI thread saw it; -1 means that there is none yet in this
    // run, so the first swap yields no interval.
    qint64 last = -1;
    // Swaps still to be handled in the current run. At 0 the handler below merely notes the time,
    // so it stays connected between runs and during the search without calling a step.
    int framesLeft = 0;
    std::function<void()> step;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(audit, &QQuickWindow::frameSwapped, audit, [&] {
        QMetaObject::invokeMethod(audit, [&] {
            // Read on the GUI thread when the queued call arrives, so a GUI thread that is busy
            // laying out rows lengthens the interval as well as a slow renderer does.
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0 && framesLeft > 0)
                intervals.push_back((now - last) / 1e6);
            last = now;
            if (framesLeft > 0) {
                --framesLeft;
                step();
            }
        }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
    // Drives one series of frames: the first step is made here, and each swap handled after that
    // makes the next. With 600 frames this gives 601 steps and 599 intervals. The result is a
    // sorted copy, because the next run clears the shared vector. After ten minutes it returns
    // with what has come in.
    auto run = [&](int frames, std::function<void()> each) {
        intervals.clear();
        // Forgets the last swap of the run before, or the pause between two runs would count as a
        // frame.
        last = -1;
        framesLeft = frames;
        step = std::move(each);
        step();
        waitUntil([&] { return framesLeft == 0; }, 600000);
        std::sort(intervals.begin(), intervals.end());
        return intervals;
    };
    // Expects sorted values and cuts the position down to a whole index: with 599 intervals, p =
    // 0.95 gives 569.05 and so index 569. The minimum keeps p = 1 inside the vector, and an empty
    // one gives 0.
    auto percentile = [](const std::vector<double>& v, double p) {
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
    };
    // Moving the content is also what makes the window draw again, and that swap triggers the next
    // step.
    auto scrollBy = [list](double dy) {
        list->setProperty("contentY", list->property("contentY").toDouble() + dy);
    };

    if (kind == QLatin1String("scroll")) {
        // Nothing changes in a resting window, so without the requested update no frame would
        // follow and the run would stall. It goes first, before the list has moved and asked for
        // new thumbnails.
        const auto still = run(600, [audit] { audit->update(); });
        std::printf("still-p50 %.2f\nstill-p95 %.2f\nstill-max %.2f\n", percentile(still, 0.5), percentile(still, 0.95),
                    still.empty() ? 0.0 : still.back());
        const auto moving = run(600, [&] { scrollBy(40); });
        std::printf("scroll-p50 %.2f\nscroll-p95 %.2f\nscroll-max %.2f\n", percentile(moving, 0.5),
                    percentile(moving, 0.95), moving.empty() ? 0.0 : moving.back());
        return 0;
    }
    if (kind == QLatin1String("memory")) {
        AuditThumbnailLoader::resetMostImagesAlive();
        // Multiplied first, because 212 / 200 would be cut to 1 in whole numbers: 424,000 px at
        // 200 px are 2,120 frames. The slow run below covers the same distance in 10,600.
        const int flingFrames = 2000 * 212 / 200;
        run(flingFrames, [&] { scrollBy(200); });
        // The same number of steps with the opposite sign, so the slow run starts where the fling
        // did.
        run(flingFrames, [&] { scrollBy(-200); });
        std::printf("rss-after-fling %s\n", resident().constData());
        run(2000 * 212 / 40, [&] { scrollBy(40); });
        std::printf("rss-after-slow-scroll %s\n", resident().constData());
        std::printf("most-pictures-alive %d\n", AuditThumbnailLoader::mostImagesAlive());
        return 0;
    }
    if (kind == QLatin1String("search")) {
        // Each step as the user makes it, timed over the call: the rows found, the list model
        // told, and the list laying its rows out again at the kept place. Wall time and the GUI
        // thread's own CPU time, which a busy machine stretches less.
        const auto step = [&](const char* name, const std::function<void()>& action) {
            // This clock counts the calling thread alone, here the GUI thread; work on the render
            // thread or in the pools does not appear in the CPU figure.
            timespec cpu0{};
            timespec cpu1{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
            QElapsedTimer t;
            t.start();
            action();
            const double wall = t.nsecsElapsed() / 1e6;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
            // The nanosecond part may be negative and is evened out by the seconds: from 1 s
            // 900,000,000 ns to 2 s 100,000,000 ns gives 1000 - 800 = 200 ms.
            const double cpu = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
            // The names are the keys the parent looks up, the CPU time under the same name with
            // "-cpu" added.
            std::printf("%s %.2f\n%s-cpu %.2f\n", name, wall, name, cpu);
            // The list's second placing and the thumbnails it asked for run before the next step.
            waitUntil([] { return false; }, 300);
        };
        // The order matters, since each step starts from the state the one before left: the
        // searches run under the keep filter, the deletion goes back from "123" to "12", and the
        // later filter change happens with "12" still in place.
        step("filter-change", [&] { state->setFilter(ReviewAuditFilter::keep); });
        step("first-search", [&] { state->setSearchText(QStringLiteral("1")); });
        step("search-keystroke", [&] { state->setSearchText(QStringLiteral("12")); });
        step("search-keystroke-2", [&] { state->setSearchText(QStringLiteral("123")); });
        step("search-delete", [&] { state->setSearchText(QStringLiteral("12")); });
        step("search-filter-change", [&] { state->setFilter(ReviewAuditFilter::maybe); });
        step("search-cleared", [&] { state->setSearchText(QString()); });
        return 0;
    }
    return fail("unknown measurement");
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to be decided before the QCoreApplication below, because the child creates its own
    // QApplication and a process may hold one application object. Both arguments after --child are
    // required.
    if (argc > 3 && qstrcmp(argv[1], "--child") == 0)
        return child(QString::fromLatin1(argv[2]), QByteArray(argv[3]).toInt());

    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    tavelin::bench::PrivateDisplay display;
    if (!display.isRunning()) {
        std::printf("bench_ui_audit: Xvfb did not start; nothing measured\n");
        return 0;
    }

    // "search [rounds]" measures the search alone.
    const bool searchOnly = argc > 1 && qstrcmp(argv[1], "search") == 0;
    // "search 5" runs five rounds, "search" alone three; a number below 1 or a word that is no
    // number becomes one round.
    const int searchRounds = searchOnly && argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    int runNumber = 0;
    // Runs one child to its end and returns its figures by key. After a crash, a non-zero exit
    // code or fifteen minutes it prints the reason and returns an empty hash.
    auto measure = [&](const QString& kind, int motifs) {
        const QString home = root.path() + QStringLiteral("/run%1").arg(runNumber++);
        QProcessEnvironment env = display.environmentFor(home);
        // The counter was raised in the line that built the path, so 1 means the first child; the
        // renderer is reported once per run of the benchmark.
        if (runNumber == 1)
            env.insert(QStringLiteral("QSG_INFO"), QStringLiteral("1"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--child"), kind, QString::number(motifs)});
        QHash<QString, QString> values;
        if (!process.waitForFinished(900000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            QByteArray why;
            for (const QByteArray& line : process.readAllStandardError().split('\n'))
                if (!line.trimmed().isEmpty() && !line.startsWith("qt.scenegraph"))
                    why = line.trimmed();  // the last word the child said
            std::printf("%s %d failed (%s): %s\n", qPrintable(kind), motifs,
                        process.exitStatus() != QProcess::NormalExit ? "crashed" : "exit code non-zero",
                        why.isEmpty() ? "no message" : why.constData());
            return values;
        }
        if (runNumber == 1) {
            for (const QByteArray& line : process.readAllStandardError().split('\n'))
                if (line.contains("GL_RENDERER") || line.contains("GL_VERSION") || line.contains("render loop"))
                    std::printf("renderer: %s\n", line.trimmed().constData());
        }
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            const int blank = line.indexOf(' ');
            // Split at the first blank only: "rss-first-frame 412000 kB" keeps "412000 kB" as its
            // value. Lines without a blank, or starting with one, are skipped.
            if (blank > 0)
                values.insert(QString::fromLatin1(line.left(blank)), QString::fromLatin1(line.mid(blank + 1)));
        }
        return values;
    };

    if (!searchOnly) {
        std::vector<double> empty, small, large, ratios;
        for (int round = 0; round < 3; ++round) {
            const double e = measure(QStringLiteral("open-empty"), 0).value(QStringLiteral("open")).toDouble();
            const double s = measure(QStringLiteral("open"), 100).value(QStringLiteral("open")).toDouble();
            const double l = measure(QStringLiteral("open"), 50000).value(QStringLiteral("open")).toDouble();
            empty.push_back(e);
            small.push_back(s);
            large.push_back(l);
            // A failed child has no "open" value and reads as 0, which must not become a divisor.
            if (s > 0)
                ratios.push_back(l / s);
            std::printf("round %d: open empty %.0f ms, 100 motifs %.0f ms, 50,000 motifs %.0f ms; load average %s\n",
                        round, e, s, l, qPrintable(tavelin::bench::loadAverage()));
        }
        tavelin::bench::printFigure("open 50,000 motifs, to first frame", large, "ms");
        tavelin::bench::printRatio("open 50,000 / open 100 motifs", ratios);
        std::vector<double> floorRatios;
        // All three vectors receive an entry in every round, even after a failure, so the same
        // index means the same round.
        for (size_t i = 0; i < empty.size(); ++i)
            if (empty[i] > 0)
                floorRatios.push_back(large[i] / empty[i]);
        tavelin::bench::printRatio("open 50,000 / empty window", floorRatios);

        std::vector<double> scrollRatios, scrollP95;
        for (int round = 0; round < 2; ++round) {
            const auto v = measure(QStringLiteral("scroll"), 50000);
            std::printf("round %d: scrolling p50 %s p95 %s max %s ms; unmoving p50 %s p95 %s max %s ms; load average %s\n",
                        round, qPrintable(v.value("scroll-p50")), qPrintable(v.value("scroll-p95")),
                        qPrintable(v.value("scroll-max")), qPrintable(v.value("still-p50")), qPrintable(v.value("still-p95")),
                        qPrintable(v.value("still-max")), qPrintable(tavelin::bench::loadAverage()));
            // A failed child adds no sample here, instead of a 0 that would look like a very fast
            // frame.
            if (v.contains("scroll-p95"))
                scrollP95.push_back(v.value("scroll-p95").toDouble());
            // Both values come from one child and so from the same window and nearly the same
            // load.
            if (v.value("still-p95").toDouble() > 0)
                scrollRatios.push_back(v.value("scroll-p95").toDouble() / v.value("still-p95").toDouble());
        }
        tavelin::bench::printFigure("scroll 50,000 motifs, frame interval p95", scrollP95, "ms");
        tavelin::bench::printRatio("scroll p95 / unmoving p95", scrollRatios);

        const auto memory = measure(QStringLiteral("memory"), 50000);
        std::printf("memory: first frame %s, after a fling over 2,000 rows and back %s, after 2,000 rows at 40 px "
                    "per frame %s; most pictures alive %s; load average %s\n",
                    qPrintable(memory.value("rss-first-frame")), qPrintable(memory.value("rss-after-fling")),
                    qPrintable(memory.value("rss-after-slow-scroll")), qPrintable(memory.value("most-pictures-alive")),
                    qPrintable(tavelin::bench::loadAverage()));
    }
    struct SearchStep {
        const char* key;
        const char* label;
        std::vector<double> wall, cpu;
    };
    // The keys must match the names the child passes to its step(). A key that differs is not
    // reported as an error; its rows merely stay empty.
    std::vector<SearchStep> steps{
        {"filter-change", "audit filter change, 50,000 motifs", {}, {}},
        {"first-search", "audit first search keystroke, 50,000 motifs", {}, {}},
        {"search-keystroke", "audit next search keystroke, 50,000 motifs", {}, {}},
        {"search-keystroke-2", "audit third search keystroke, 50,000 motifs", {}, {}},
        {"search-delete", "audit search, a character deleted, 50,000 motifs", {}, {}},
        {"search-filter-change", "audit filter change during a search, 50,000 motifs", {}, {}},
        {"search-cleared", "audit search cleared, 50,000 motifs", {}, {}},
    };
    for (int round = 0; round < searchRounds; ++round) {
        const auto search = measure(QStringLiteral("search"), 50000);
        QString line;
        for (SearchStep& s : steps) {
            const QString key = QString::fromLatin1(s.key);
            // Leaves out a failed round, so the vectors may hold fewer values than there were
            // rounds.
            if (!search.contains(key))
                continue;
            s.wall.push_back(search.value(key).toDouble());
            s.cpu.push_back(search.value(key + QStringLiteral("-cpu")).toDouble());
            line += QStringLiteral(" %1 %2 ms (cpu %3)").arg(key, search.value(key), search.value(key + QStringLiteral("-cpu")));
        }
        std::printf("round %d: search on 50,000 motifs:%s; load average %s\n", round, qPrintable(line),
                    qPrintable(tavelin::bench::loadAverage()));
    }
    for (const SearchStep& s : steps) {
        tavelin::bench::printFigure(s.label, s.wall, "ms");
        // The joined string is a temporary that lives until the call has returned, which is long
        // enough for the pointer passed here.
        tavelin::bench::printFigure((std::string(s.label) + ", GUI-thread CPU").c_str(), s.cpu, "ms");
    }
    return 0;
}
