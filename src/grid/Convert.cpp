#include "grid/Convert.hpp"

#include <stdexcept>

namespace grid {

Outcome BuildUpdateFile(Host&, GridRecord&, const std::string&, const std::string&, char) {
    throw std::logic_error("convert is not built yet");
}

}  // namespace grid
