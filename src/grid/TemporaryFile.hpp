#pragma once
// claimTemporaryFile now lives with the atomic writer that uses it.
#include "grid/AtomicFile.hpp"
