#pragma once

// Process-wide settings of the image libraries. `initialize` is called once at start-up, before
// any thread reads a photo (the application's main and the test mains do); the readers call it
// too, so a program that forgets it still gets the same settings, only later.
//
//   - libjpeg-turbo may use at most kJpegMemoryLimit for one decode (JPEGMEM, read whenever a
//     decoder is created, by our own JPEG path and by Qt's JPEG reader alike): a small JPEG
//     whose header claims a huge progressive frame fails instead of taking gigabytes.
//   - exiv2 reads ISO base media files (CR3) and writes nothing to stderr; every exiv2 user of
//     the process gets the same file types, whichever read comes first.

namespace tavelin::PhotoLibraries {

inline constexpr const char* kJpegMemoryLimit = "768M";

void initialize();

}  // namespace tavelin::PhotoLibraries
