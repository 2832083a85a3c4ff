#pragma once
// The pictures and cursors are built into the static library gridui; a
// program links their data only when something asks for it by name.

namespace platform {

// Registers the built-in pictures and cursors; cheap after the first call.
void ensureResources();

}  // namespace platform
