import QtQuick
import Tavelin

// The application's backdrop behind every screen.
StudioBackground {}
