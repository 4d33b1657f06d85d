#pragma once

class QQmlEngine;

namespace tavelin::UiSetup {

// Loads the bundled faces (Noto Sans regular and bold, Quicksand bold) and makes Noto Sans 13 px
// the application font. Returns false when a face cannot be loaded (a warning names it).
bool loadBundledFonts();

// Everything an engine needs before it loads one of our QML files: the image providers for
// icons and shadows, the import path of the static QML module, and the accessible states that
// follow the screen (installQuickAccessibility).
void prepareEngine(QQmlEngine& engine);

}  // namespace tavelin::UiSetup
