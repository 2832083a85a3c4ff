/*
 * Builds the real services on the first call and returns the same set afterwards; the struct holds
 * only references, so the objects are static too.
 */
#include "platform/Services.hpp"

namespace platform {

Services& hostServices() {
    static QtWindowLayering layering;
    static HostSystemFacts system;
    static QtPointer pointer;
    static BuiltInVersion programVersion;
    static DesktopBrowser browser;
    static SteadyPacing pacing;
    static QtUserSettings settings;
    static Services services{layering, system, pointer, programVersion, browser, pacing, settings};
    return services;
}

}  // namespace platform
