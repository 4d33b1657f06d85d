/*
 * Keeps the animation clock by hand: start() zeroes it, and step() adds to it before advance()
 * reads elapsed().
 */
#include "support/SteppedAnimationDriver.h"

#include <QCoreApplication>

namespace tavelin::test {

void SteppedAnimationDriver::step(int milliseconds)
{
    QCoreApplication::sendPostedEvents();
    m_elapsed += milliseconds;
    advance();
}

void SteppedAnimationDriver::start()
{
    m_elapsed = 0;
    QAnimationDriver::start();
}

}  // namespace tavelin::test
