#pragma once

#include <QString>

namespace tavelin {

// Makes what Qt Quick tells assistive technologies follow what the screen shows: Qt 6.4 reports a
// disabled item (a locked card, a start button that waits for a choice) as enabled and sensitive,
// although it is drawn faded and ignores every click. Installed once per process; every program
// that shows our QML calls it (through UiSetup::prepareEngine). It is an accessibility factory
// over Qt Quick's private QAccessibleQuickItem (qt6-declarative-private-dev), reporting a disabled
// item as disabled and not focusable, and a hidden one (Qt 6.4: enabled and focusable) as
// invisible, disabled and not focusable.
// It also names a menu and its titles without the mnemonic sign, as the screen shows them, and
// carries the accessibility press action out on our controls, once, through their press rule.
void installQuickAccessibility();

// A title as it is shown: each "&" that marks the next letter as the mnemonic left out, "&&" as "&".
QString withoutMnemonic(const QString& text);

}  // namespace tavelin
