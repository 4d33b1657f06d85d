/*
 * Applies the image library settings once per process, whichever caller comes first.
 */
#include "photo/PhotoLibraries.h"

#include <exiv2/exiv2.hpp>

#include <cstdlib>
#include <mutex>

namespace tavelin::PhotoLibraries {

void initialize()
{
    static std::once_flag once;
    // Callers arriving meanwhile wait here until the settings are complete.
    std::call_once(once, [] {
        // A limit the user set deliberately stays.
        setenv("JPEGMEM", kJpegMemoryLimit, 0);
        Exiv2::XmpParser::initialize();
#ifdef EXV_ENABLE_BMFF
        Exiv2::enableBMFF(true);
#endif
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

}  // namespace tavelin::PhotoLibraries
