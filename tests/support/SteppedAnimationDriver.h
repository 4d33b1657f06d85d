#pragma once

#include <QAnimationDriver>

namespace tavelin::test {

// Every Qt animation (QML's included) on a clock the test moves, while installed: between steps
// time stands still, so a test reads each frame of a spring or a fade however loaded the machine.
// Each start of the animation system begins its own time line at 0: the unified timer counts from
// where it was started, so an animation that starts later is not handed the time stepped before.
// The driver runs exactly while an animation of its thread runs: the animation system starts it
// with the first and stops it (through a queued call, which step() delivers) after the last.
class SteppedAnimationDriver : public QAnimationDriver {
public:
    static constexpr int frameMilliseconds = 16;
    qint64 elapsed() const override { return m_elapsed; }
    // Delivers what is queued first (an animation started from a handler joins the timer only
    // then), then moves the clock by `milliseconds` and advances every running animation.
    void step(int milliseconds = frameMilliseconds);

protected:
    void start() override;

private:
    qint64 m_elapsed = 0;
};

}  // namespace tavelin::test
