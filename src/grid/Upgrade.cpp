#include "grid/Upgrade.hpp"

#include <stdexcept>

namespace grid {

Outcome upgradeGrid(Host&, GridRecord&, const std::string&, const std::string&) {
    throw std::logic_error("upgrade is not built yet");
}

}  // namespace grid
