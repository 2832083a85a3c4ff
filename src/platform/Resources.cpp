#include "platform/Resources.hpp"

#include <QtGlobal>

// Q_INIT_RESOURCE names a global function, so it can't be used inside a namespace.
static void initExtras() { Q_INIT_RESOURCE(extras); }

namespace platform {

void ensureResources() {
    static const bool done = (initExtras(), true);
    (void)done;
}

}  // namespace platform
