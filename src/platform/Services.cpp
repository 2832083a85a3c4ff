#include "platform/Services.hpp"

namespace platform {

Services& hostServices() {
    static QtWindowLayering layering;
    static HostSystemFacts system;
    static QtPointer pointer;
    static BuiltInVersion programVersion;
    static DesktopBrowser browser;
    static Services services{layering, system, pointer, programVersion, browser};
    return services;
}

}  // namespace platform
