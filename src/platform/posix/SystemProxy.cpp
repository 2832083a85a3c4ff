#include "platform/SystemProxy.hpp"

namespace platform {

// Linux keeps its proxy settings in the environment, which the transfer library reads.
std::optional<Proxy> systemProxyFor(const std::string&) { return std::nullopt; }

}  // namespace platform
