// Key to picture on screen, measured from outside the application as a photographer sees it: the
// released `tavelin` program itself, under an X server of the benchmark's own (Xvfb, OpenGL through
// Mesa llvmpipe), in a private home on this machine's disk, reviewing 300 solid-colour JPEGs of
// 2048 px (every fifth portrait). Every motif has a colour of its own, so one pixel of the photo
// area tells which motif is on screen and whether it is there whole. Keys are real X key events
// injected through XTest; the pixel is read with XGetImage as fast as the server answers.
//
// Two helper children of this program (the application objects made by the same ApplicationShell
// as main(), on the same display and home) prepare each round: the first opens the folder, chooses
// safe copy, starts the review and keeps the first motif, so the session is saved in the review on
// the second; it reports where the photo area is and which colour lies under an invisible picture
// there. The second starts like the program and reports where the resume card's "Fortsetzen"
// button is. Then `tavelin` starts,
// the button is clicked, and the review comes up on the second motif.
//
// Per round:
//   settled keys: the next key only once the picture is whole and has stood for a moment (its
//     neighbours prefetched); key → picture whole for each motif, split by whether its ratio equals
//     the one before; every ratio change is checked to fade in once, never restarting;
//   a key every 150 ms: the share of motifs passed that were shown whole before the review moved on,
//     and again whether each ratio change faded once.
// Children and the X server are stopped on every way out: normal end, failure, SIGINT/SIGTERM/
// SIGHUP, and (through the kernel's parent-death signal) when this process is killed outright.
#include "JpegSeries.h"
#include "PrivateDisplay.h"
#include "QuickWindowProbe.h"
#include "WholeProcessTiming.h"
#include "controller/TavelinViewModel.h"
#include "photo/PhotoLibraries.h"
#include "session/SessionStore.h"
#include "ui/shell/ApplicationShell.h"
#include "ui/review/StageGeometry.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

// Xlib last: its macros (None, Bool, Status, KeyPress, …) would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

Q_IMPORT_QML_PLUGIN(TavelinPlugin)

using namespace tavelin;

namespace {

constexpr int kMotifs = 300;
constexpr int kSettledKeys = 60;
constexpr int kCadenceKeys = 120;
constexpr int kCadenceMs = 150;
constexpr int kRounds = 3;
// A channel within this of the motif's colour: the picture is whole (a fade at 97 % of the way
// from the background is still farther off than this).
constexpr int kWholeTolerance = 5;

// --- the fixture: a colour per motif ---------------------------------------------------------------

// Hues a golden angle apart: any few motifs in a row differ clearly in hue, so a picture fading in
// (its colour on the straight line from the background to its own) is never mistaken for the
// colour of a neighbour.
QColor motifColour(int index)
{
    const int hue = int(std::fmod(index * 137.508, 360.0));
    const int value = 150 + (index * 7) % 60;
    return QColor::fromHsv(hue, 210, value);
}

bool isPortrait(int index) { return tavelin::bench::isPortraitInSeries(index); }

// The colour each motif's file decodes to (JPEG quantisation moves a solid colour by a level or two).
std::vector<QRgb> makeFixture(const QString& folder)
{
    const QString prefix = QStringLiteral("KTS");
    tavelin::bench::writeJpegSeries(folder, prefix, kMotifs, 92,
                                    [](int index, QImage& image) { image.fill(motifColour(index)); });
    std::vector<QRgb> decoded;
    for (int i = 0; i < kMotifs; ++i) {
        const QImage back(tavelin::bench::seriesPath(folder, prefix, i));
        decoded.push_back(back.isNull() ? motifColour(i).rgb() : back.pixel(back.width() / 2, back.height() / 2));
    }
    return decoded;
}

// --- the helper children ------------------------------------------------------------------------

using bench::findItem;

using bench::waitUntil;

void settleFrames(int milliseconds)
{
    waitUntil([] { return false; }, milliseconds);
}

// Ends a helper child as main() ends the program: the session flushed, the store idle.
int finishChild(std::unique_ptr<ApplicationShell> shell, int status)
{
    shell->viewModel().flushSessionBeforeTermination();
    shell.reset();
    SessionStore::live()->waitIdle(60000);
    std::fflush(stdout);
    return status;
}

// Opens the folder into the review, keeps the first motif and reports the pixel to watch: inside
// the card of a landscape and of a portrait motif alike, below the decision feedback that pops up
// in the middle, away from the badges in the top corner; and the colour there under a picture at
// opacity 0.
int prepareChild(int argc, char** argv, const QString& folder)
{
    PhotoLibraries::initialize();
    QApplication app(argc, argv);
    auto shell = ApplicationShell::start({});
    if (!shell)
        return 1;
    QQuickWindow* window = shell->mainWindow();
    TavelinViewModel& vm = shell->viewModel();
    QQuickItem* image = bench::openIntoReview(vm, *window, folder);
    if (!image)
        return finishChild(std::move(shell), 1);
    // A session is resumed into the review only once something is decided: the first motif kept.
    vm.classify(PhotoDecision::keep);
    if (!waitUntil([&] {
            return vm.currentIndex() == 1 && vm.isPreviewReady() && !vm.isCommittingDecision() &&
                   image->opacity() >= 1.0;
        }, 60000)) {
        std::fprintf(stderr, "the first decision was not taken\n");
        return finishChild(std::move(shell), 1);
    }
    QQuickItem* stage = findItem(window->contentItem(), QStringLiteral("review.stage"));
    if (!stage) {
        std::fprintf(stderr, "no stage\n");
        return finishChild(std::move(shell), 1);
    }
    settleFrames(800);  // the screen's own entrance done
    const QPointF centre = stage->mapToScene(QPointF(stage->width() / 2, stage->height() / 2));
    const double landscape = StageGeometry::fitCard(stage->width(), stage->height(), 2048.0 / 1365.0).height();
    const double portrait = StageGeometry::fitCard(stage->width(), stage->height(), 1365.0 / 2048.0).height();
    const QPoint point(int(centre.x()), int(centre.y() + 0.36 * std::min(landscape, portrait)));
    const qreal dpr = window->effectiveDevicePixelRatio();
    const QPoint device(int(point.x() * dpr), int(point.y() * dpr));
    const QImage shown = window->grabWindow();
    image->setOpacity(0);
    settleFrames(200);
    const QImage under = window->grabWindow();
    image->setOpacity(1);
    std::printf("point %d %d\n", device.x(), device.y());
    std::printf("shown %u\n", unsigned(shown.pixel(device) & 0xffffff));
    std::printf("under %u\n", unsigned(under.pixel(device) & 0xffffff));
    return finishChild(std::move(shell), 0);
}

// Starts as the program does, with the session on offer, and reports the "Fortsetzen" button: its
// centre and the colour drawn there.
int locateChild(int argc, char** argv)
{
    PhotoLibraries::initialize();
    QApplication app(argc, argv);
    auto shell = ApplicationShell::start({});
    if (!shell)
        return 1;
    QQuickWindow* window = shell->mainWindow();
    QQuickItem* button = nullptr;
    if (!waitUntil([&] {
            button = findItem(window->contentItem(), QStringLiteral("resume.continue"));
            return shell->viewModel().showResumeChoice() && button && button->isVisible() && button->width() > 0;
        }, 60000)) {
        std::fprintf(stderr, "no session on offer\n");
        return 1;
    }
    settleFrames(800);
    const qreal dpr = window->effectiveDevicePixelRatio();
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, 3));
    const QPoint device(int(centre.x() * dpr), int(centre.y() * dpr));
    const QImage shown = window->grabWindow();
    std::printf("button %d %d %u\n", device.x(), device.y(), unsigned(shown.pixel(device) & 0xffffff));
    std::fflush(stdout);
    // Leaves without touching the session: the offer stays for the real start.
    shell.reset();
    return 0;
}

// --- cleaning up on every way out ----------------------------------------------------------------

std::atomic<pid_t> g_children[4];

void stopChildrenAndExit(int signal)
{
    for (auto& child : g_children) {
        const pid_t pid = child.load();
        if (pid > 0)
            kill(pid, SIGTERM);
    }
    _exit(128 + signal);
}

// A child of this process, registered for the signal handler and stopped when it goes out of scope.
class Child {
public:
    Child(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(program, arguments);
        m_process.waitForStarted();
        for (auto& slot : g_children) {
            pid_t empty = 0;
            if (slot.compare_exchange_strong(empty, pid_t(m_process.processId()))) {
                m_slot = &slot;
                break;
            }
        }
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(15000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
        if (m_slot)
            m_slot->store(0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    QProcess& process() { return m_process; }
    bool finishedWell(int milliseconds)
    {
        return m_process.waitForFinished(milliseconds) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    std::atomic<pid_t>* m_slot = nullptr;
};

// --- the outside view: XTest and XGetImage ----------------------------------------------------------

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - start).count();
}

int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// A window that goes while it is read (the program ending) is no reason to end the benchmark.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

class OutsideView {
public:
    explicit OutsideView(const QByteArray& display) : m_display(XOpenDisplay(display.constData()))
    {
        XSetErrorHandler(ignoreXError);
    }
    ~OutsideView()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    OutsideView(const OutsideView&) = delete;
    OutsideView& operator=(const OutsideView&) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // The mapped top-level window titled "Tavelin" (the largest, should there be several).
    Window findWindow()
    {
        Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
        unsigned count = 0;
        Window best = 0;
        long bestArea = 0;
        if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            char* name = nullptr;
            const bool titled = XFetchName(m_display, children[i], &name) && name && qstrcmp(name, "Tavelin") == 0;
            if (name)
                XFree(name);
            const long area = long(attributes.width) * attributes.height;
            if (titled && area > bestArea) {
                best = children[i];
                bestArea = area;
            }
        }
        if (children)
            XFree(children);
        return best;
    }

    void setWindow(Window window)
    {
        m_window = window;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        m_origin = QPoint(x, y);
    }

    // One pixel of the window, read from the server (a round trip); 0 when it cannot be read.
    QRgb pixel(QPoint at)
    {
        XImage* image = XGetImage(m_display, m_window, at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0;
        const unsigned long value = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return QRgb(value & 0xffffff) | 0xff000000u;
    }

    void click(QPoint at)
    {
        const int screen = DefaultScreen(m_display);
        XTestFakeMotionEvent(m_display, screen, m_origin.x() + at.x(), m_origin.y() + at.y(), CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
        // The pointer out of the window: no hover effect is drawn while keys are measured.
        XTestFakeMotionEvent(m_display, screen, DisplayWidth(m_display, screen) - 1,
                             DisplayHeight(m_display, screen) - 1, CurrentTime);
        XSync(m_display, False);
    }

    void focus()
    {
        // No window manager: the window gets the input focus directly.
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }

    // Press and release, as a tap of the key; returns when the server has the events.
    void tap(KeySym key)
    {
        const KeyCode code = XKeysymToKeycode(m_display, key);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XFlush(m_display);
    }

private:
    Display* m_display;
    Window m_window = 0;
    QPoint m_origin;
};

// --- one transition, as the pixel showed it -------------------------------------------------------

struct Sample {
    Clock::time_point t;
    QRgb colour;
};

// How the pixel went to motif colour `target` from `under` (the colour beneath a picture at opacity
// 0). A sample on the straight line between them (within a few levels) is a stage of the fade, with
// its share of the way α; the fade restarted when α fell back by more than 0.15 after it had risen.
struct FadeReading {
    bool faded = false;     // seen part of the way, not only before and after
    int restarts = 0;
};

FadeReading readFade(const std::vector<Sample>& samples, QRgb under, QRgb target)
{
    FadeReading reading;
    const double d[3] = {double(qRed(target) - qRed(under)), double(qGreen(target) - qGreen(under)),
                         double(qBlue(target) - qBlue(under))};
    const double length2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (length2 < 1)
        return reading;
    double highest = -1;
    for (const Sample& s : samples) {
        const double p[3] = {double(qRed(s.colour) - qRed(under)), double(qGreen(s.colour) - qGreen(under)),
                             double(qBlue(s.colour) - qBlue(under))};
        const double alpha = (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / length2;
        double off = 0;
        for (int c = 0; c < 3; ++c)
            off = std::max(off, std::abs(p[c] - alpha * d[c]));
        if (off > 8 || alpha < -0.05 || alpha > 1.05)
            continue;  // not on this picture's way in: the picture before, or another motif
        if (alpha > 0.1 && alpha < 0.9)
            reading.faded = true;
        if (highest >= 0 && alpha < highest - 0.15) {
            ++reading.restarts;
            highest = alpha;
        }
        highest = std::max(highest, alpha);
    }
    return reading;
}

// --- a round ---------------------------------------------------------------------------------------

struct RoundResult {
    std::vector<double> sameRatioWhole;  // key → picture whole, settled keys, ratio as before
    std::vector<double> changedWhole;    // the same for ratio changes (they fade in with the card)
    int settledRefused = 0;              // settled keys the review did not take within 2 s
    int changes = 0, changesFadedOnce = 0, changeRestarts = 0, changesNotFaded = 0;
    int cadenceKeys = 0, cadencePassed = 0, cadenceSameRatio = 0, cadenceSameRatioWhole = 0;
    int cadenceChanges = 0, cadenceChangesWhole = 0, cadenceChangeRestarts = 0;
    double polls = 0;  // pixel reads per second
};

const KeySym kKeys[] = {XK_Up, XK_Right, XK_Down};

class Round {
public:
    Round(OutsideView& screen, QPoint point, QRgb under, const std::vector<QRgb>& colours)
        : m_screen(screen), m_point(point), m_under(under), m_colours(colours)
    {
    }

    // The motif among `from` … `from + 6` whose colour the pixel shows, or -1.
    int shownMotif(QRgb colour, int from) const
    {
        for (int m = from; m < std::min(from + 7, int(m_colours.size())); ++m)
            if (channelDistance(colour, m_colours[size_t(m)]) <= kWholeTolerance)
                return m;
        return -1;
    }

    // Polls until motif `motif` is whole (two reads in a row) or the time is up; the samples taken.
    std::optional<Clock::time_point> waitWhole(int motif, int milliseconds, std::vector<Sample>* samples)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
        std::optional<Clock::time_point> first;
        while (Clock::now() < end) {
            const Sample s{Clock::now(), m_screen.pixel(m_point)};
            ++m_polls;
            if (samples)
                samples->push_back(s);
            if (channelDistance(s.colour, m_colours[size_t(motif)]) <= kWholeTolerance) {
                if (first)
                    return first;
                first = s.t;
            } else {
                first.reset();
            }
        }
        return std::nullopt;
    }

    bool reachMotif(int motif, int& current)
    {
        if (!waitWhole(motif, 60000, nullptr))
            return false;
        current = motif;
        return true;
    }

    void settled(int& current, RoundResult& result)
    {
        for (int k = 0; k < kSettledKeys && current + 1 < int(m_colours.size()); ++k) {
            // The picture has stood a while: the neighbours are prefetched, the decision saved.
            waitWhole(current, 400, nullptr);
            QThread::msleep(400);
            const int next = current + 1;
            std::vector<Sample> samples;
            const Clock::time_point t0 = Clock::now();
            m_screen.tap(kKeys[k % 3]);
            const std::optional<Clock::time_point> whole = waitWhole(next, 2000, &samples);
            if (!whole) {
                ++result.settledRefused;
                // Taken late after all? Then follow the review where it is.
                if (waitWhole(next, 3000, nullptr))
                    current = next;
                continue;
            }
            current = next;
            const double ms = msSince(t0, *whole);
            if (isPortrait(next) == isPortrait(next - 1)) {
                result.sameRatioWhole.push_back(ms);
            } else {
                result.changedWhole.push_back(ms);
                ++result.changes;
                const FadeReading fade = readFade(samples, m_under, m_colours[size_t(next)]);
                result.changeRestarts += fade.restarts;
                if (!fade.faded)
                    ++result.changesNotFaded;
                else if (fade.restarts == 0)
                    ++result.changesFadedOnce;
            }
        }
    }

    void cadence(int& current, RoundResult& result)
    {
        waitWhole(current, 1000, nullptr);
        QThread::msleep(400);
        const int start = current;
        int last = current;  // the last motif seen whole
        std::vector<int> wholeMotifs;
        std::vector<Sample> sinceLast;
        std::vector<std::pair<int, FadeReading>> changeFades;
        const Clock::time_point begin = Clock::now();
        int sent = 0;
        Clock::time_point nextKey = begin;
        const Clock::time_point end = begin + std::chrono::milliseconds(kCadenceKeys * kCadenceMs + 1500);
        int candidate = -1;  // the motif the last read showed, not yet confirmed by a second
        while (Clock::now() < end) {
            const Clock::time_point now = Clock::now();
            if (sent < kCadenceKeys && now >= nextKey && last + 1 < int(m_colours.size())) {
                m_screen.tap(kKeys[sent % 3]);
                ++sent;
                nextKey += std::chrono::milliseconds(kCadenceMs);
            }
            const Sample s{Clock::now(), m_screen.pixel(m_point)};
            ++m_polls;
            sinceLast.push_back(s);
            const int m = shownMotif(s.colour, last + 1);
            if (m < 0 || m != candidate) {
                candidate = m;
                continue;
            }
            // Two reads in a row: motif m is whole on screen.
            wholeMotifs.push_back(m);
            if (isPortrait(m) != isPortrait(m - 1))
                changeFades.emplace_back(m, readFade(sinceLast, m_under, m_colours[size_t(m)]));
            last = m;
            sinceLast.clear();
            candidate = -1;
        }
        result.cadenceKeys = sent;
        // Motifs passed: every one from the first after the start up to the last seen whole.
        for (int m = start + 1; m <= last; ++m) {
            const bool whole = std::find(wholeMotifs.begin(), wholeMotifs.end(), m) != wholeMotifs.end();
            ++result.cadencePassed;
            if (isPortrait(m) == isPortrait(m - 1)) {
                ++result.cadenceSameRatio;
                result.cadenceSameRatioWhole += whole;
            } else {
                ++result.cadenceChanges;
                result.cadenceChangesWhole += whole;
            }
        }
        for (const auto& [m, fade] : changeFades)
            result.cadenceChangeRestarts += fade.restarts;
        current = last;
    }

    double pollsPerSecond(double seconds) const { return seconds > 0 ? m_polls / seconds : 0; }

private:
    OutsideView& m_screen;
    QPoint m_point;
    QRgb m_under;
    const std::vector<QRgb>& m_colours;
    double m_polls = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

struct Prepared {
    QPoint point, button;
    QRgb under = 0, shown = 0, buttonColour = 0;
};

std::optional<Prepared> prepare(const QString& self, const QString& folder, const QProcessEnvironment& env)
{
    Prepared prepared;
    {
        Child child(self, {QStringLiteral("--prepare"), folder}, env);
        if (!child.finishedWell(300000)) {
            std::printf("  preparing the review failed: %s\n", child.process().readAllStandardError().constData());
            return std::nullopt;
        }
        for (const QByteArray& line : child.process().readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.value(0) == "point" && f.size() >= 3)
                prepared.point = QPoint(f[1].toInt(), f[2].toInt());
            else if (f.value(0) == "under" && f.size() >= 2)
                prepared.under = QRgb(f[1].toUInt()) | 0xff000000u;
            else if (f.value(0) == "shown" && f.size() >= 2)
                prepared.shown = QRgb(f[1].toUInt()) | 0xff000000u;
        }
    }
    {
        Child child(self, {QStringLiteral("--locate")}, env);
        if (!child.finishedWell(300000)) {
            std::printf("  finding the resume button failed: %s\n", child.process().readAllStandardError().constData());
            return std::nullopt;
        }
        for (const QByteArray& line : child.process().readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.value(0) == "button" && f.size() >= 4) {
                prepared.button = QPoint(f[1].toInt(), f[2].toInt());
                prepared.buttonColour = QRgb(f[3].toUInt()) | 0xff000000u;
            }
        }
    }
    if (prepared.point.isNull() || prepared.button.isNull()) {
        std::printf("  the helpers reported no positions\n");
        return std::nullopt;
    }
    return prepared;
}

std::optional<RoundResult> runRound(const QString& self, const QString& program, const QString& folder,
                                    const QString& home, const bench::PrivateDisplay& display,
                                    const std::vector<QRgb>& colours)
{
    QDir(home).removeRecursively();
    QProcessEnvironment env = display.environmentFor(home);
    env.remove(QStringLiteral("TAVELIN_REDUCE_MOTION"));  // the animations are what is measured
    const std::optional<Prepared> prepared = prepare(self, folder, env);
    if (!prepared)
        return std::nullopt;
    std::printf("  photo pixel at %d, %d of the window; under a picture at opacity 0 it is #%06x\n",
                prepared->point.x(), prepared->point.y(), unsigned(prepared->under & 0xffffff));
    if (channelDistance(prepared->shown, colours[1]) > kWholeTolerance)
        std::printf("  note: the second motif is drawn as #%06x, its file decodes to #%06x\n",
                    unsigned(prepared->shown & 0xffffff), unsigned(colours[1] & 0xffffff));

    OutsideView screen(display.displayName());
    if (!screen.isOpen()) {
        std::printf("  the display cannot be opened\n");
        return std::nullopt;
    }
    Child app(program, {}, env);
    if (!app.isRunning()) {
        std::printf("  %s did not start\n", qPrintable(program));
        return std::nullopt;
    }
    Window window = 0;
    if (!waitUntil([&] { return (window = screen.findWindow()) != 0 || !app.isRunning(); }, 60000) || !window) {
        std::printf("  no window \"Tavelin\"\n");
        return std::nullopt;
    }
    screen.setWindow(window);
    // The offer drawn, then clicked once; again only if the welcome screen is still there later.
    bool resumed = false;
    QElapsedTimer waited;
    waited.start();
    while (!resumed && waited.elapsed() < 90000 && app.isRunning()) {
        if (channelDistance(screen.pixel(prepared->button), prepared->buttonColour) <= 8) {
            screen.click(prepared->button);
            QElapsedTimer since;
            since.start();
            while (since.elapsed() < 5000 && !resumed) {
                resumed = channelDistance(screen.pixel(prepared->point), colours[1]) <= kWholeTolerance;
                QThread::msleep(20);
            }
        } else {
            QThread::msleep(50);
        }
    }
    if (!resumed) {
        std::printf("  the review did not come up on the second motif\n");
        return std::nullopt;
    }
    screen.focus();
    QThread::msleep(1000);  // the review screen's entrance done

    RoundResult result;
    Round round(screen, prepared->point, prepared->under, colours);
    int current = 0;
    const Clock::time_point begin = Clock::now();
    if (!round.reachMotif(1, current)) {
        std::printf("  the second motif is not whole on screen\n");
        return std::nullopt;
    }
    round.settled(current, result);
    round.cadence(current, result);
    result.polls = round.pollsPerSecond(msSince(begin, Clock::now()) / 1000.0);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && qstrcmp(argv[1], "--prepare") == 0)
        return prepareChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc > 1 && qstrcmp(argv[1], "--locate") == 0)
        return locateChild(argc, argv);

    QCoreApplication app(argc, argv);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, stopChildrenAndExit);

    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../tavelin");
    if (!QFileInfo(program).isExecutable()) {
        std::printf("bench_key_to_screen: %s is not built; nothing measured\n", qPrintable(program));
        return 1;
    }
    // On this machine's disk, not a tmpfs: the journal's sync is part of what the key costs.
    const QString base = QCoreApplication::applicationDirPath() + QStringLiteral("/key_to_screen");
    const QString folder = base + QStringLiteral("/photos");
    const std::vector<QRgb> colours = makeFixture(folder);

    bench::PrivateDisplay display;
    if (!display.isRunning()) {
        std::printf("bench_key_to_screen: Xvfb did not start; nothing measured\n");
        return 1;
    }
    g_children[0].store(pid_t(display.serverProcessId()));

    std::vector<double> sameP50, sameP95, changeP50, cadenceShare, polls;
    int changes = 0, fadedOnce = 0, restarts = 0, notFaded = 0, refused = 0;
    int cadenceChanges = 0, cadenceRestarts = 0, cadenceChangesWhole = 0;
    int rounds = 0;
    for (int r = 0; r < kRounds; ++r) {
        const std::optional<RoundResult> result = runRound(QCoreApplication::applicationFilePath(), program, folder,
                                                           base + QStringLiteral("/home"), display, colours);
        if (!result) {
            std::printf("round %d failed\n", r + 1);
            continue;
        }
        ++rounds;
        const RoundResult& x = *result;
        sameP50.push_back(percentile(x.sameRatioWhole, 0.5));
        sameP95.push_back(percentile(x.sameRatioWhole, 0.95));
        changeP50.push_back(percentile(x.changedWhole, 0.5));
        const double share = x.cadenceSameRatio ? 100.0 * x.cadenceSameRatioWhole / x.cadenceSameRatio : 0;
        cadenceShare.push_back(share);
        polls.push_back(x.polls);
        changes += x.changes;
        fadedOnce += x.changesFadedOnce;
        restarts += x.changeRestarts;
        notFaded += x.changesNotFaded;
        refused += x.settledRefused;
        cadenceChanges += x.cadenceChanges;
        cadenceChangesWhole += x.cadenceChangesWhole;
        cadenceRestarts += x.cadenceChangeRestarts;
        std::printf("round %d: settled keys, ratio as before: key to picture whole p50 %.1f ms, p95 %.1f ms, max %.1f "
                    "ms (%zu motifs); ratio changes: p50 %.1f ms (%zu), %d of %d faded once, %d restarts, %d not "
                    "faded; %d keys not taken\n",
                    r + 1, sameP50.back(), sameP95.back(),
                    x.sameRatioWhole.empty() ? 0.0 : *std::max_element(x.sameRatioWhole.begin(), x.sameRatioWhole.end()),
                    x.sameRatioWhole.size(), changeP50.back(), x.changedWhole.size(), x.changesFadedOnce, x.changes,
                    x.changeRestarts, x.changesNotFaded, x.settledRefused);
        std::printf("round %d: a key every %d ms: %d keys, %d motifs passed; ratio as before %d of %d shown whole "
                    "(%.0f %%); ratio changes %d of %d whole, %d restarted fades; %.0f pixel reads/s; load average "
                    "%s\n",
                    r + 1, kCadenceMs, x.cadenceKeys, x.cadencePassed, x.cadenceSameRatioWhole, x.cadenceSameRatio,
                    share, x.cadenceChangesWhole, x.cadenceChanges, x.cadenceChangeRestarts, x.polls,
                    qPrintable(bench::loadAverage()));
        std::fflush(stdout);
    }
    QDir(base + QStringLiteral("/home")).removeRecursively();
    if (rounds == 0)
        return 1;
    std::printf("ratio changes over all rounds: %d, %d faded once, %d fade restarts, %d shown without a fade; "
                "at %d ms: %d whole, %d fade restarts; %d settled keys not taken\n",
                changes, fadedOnce, restarts, notFaded, kCadenceMs, cadenceChangesWhole, cadenceRestarts, refused);
    bench::printFigure("screen: key to picture whole p50, ratio as before (per round)", sameP50, "ms");
    bench::printFigure("screen: key to picture whole p95, ratio as before (per round)", sameP95, "ms");
    bench::printFigure("screen: key to picture whole p50, ratio change (per round)", changeP50, "ms");
    bench::printFigure("screen: shown whole at a key every 150 ms, ratio as before (per round)", cadenceShare, "%");
    return 0;
}
