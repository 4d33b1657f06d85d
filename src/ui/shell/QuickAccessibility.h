#pragma once

namespace tavelin {

// Makes what Qt Quick tells assistive technologies follow what the screen shows: Qt 6.4 reports a
// disabled item (a locked card, a start button that waits for a choice) as enabled and sensitive,
// although it is drawn faded and ignores every click. Installed once per process; every program
// that shows our QML calls it (through UiSetup::prepareEngine). It is an accessibility factory
// over Qt Quick's private QAccessibleQuickItem (qt6-declarative-private-dev), reporting a disabled
// item as disabled and not focusable.
void installQuickAccessibility();

}  // namespace tavelin
