#pragma once
// Fetching a file from a mirror. The feed's commands see transfers only
// through this interface: libcurl stands behind it in the programs
// (CurlFetcher.hpp), an in-memory server in the tests.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace grid {

// A transfer that failed: no answer, a refused certificate, an HTTP error, a
// timeout. Its text says why, in a few words after the URL.
struct FetchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Takes a transfer's body as it arrives. Whatever it raises ends the transfer
// and leaves the fetcher as it is.
class FetchReceiver {
public:
    virtual ~FetchReceiver() = default;
    // Before the first byte (also for an empty body): where in the file the
    // body starts. The offset asked for when the server sent that range, 0
    // when it sent the whole file instead.
    virtual void begin(std::uint64_t start) = 0;
    virtual void receive(std::string_view bytes) = 0;
    // Called now and then while the transfer runs, whether bytes arrive or
    // not (a slow connect, a stalled server), so that a stop asked for need
    // not wait for the next byte or a timeout. What it raises ends the
    // transfer, as from receive.
    virtual void poll() {}
};

class Fetcher {
public:
    virtual ~Fetcher() = default;
    // Fetches url from byte `from` on (a range, when from is not 0), giving
    // the body to receiver. Returns when the server has sent all it will;
    // raises FetchError when the transfer fails, and what the receiver raises.
    // It never caps a body: the receiver knows what it expects.
    virtual void fetch(const std::string& url, std::uint64_t from, FetchReceiver& receiver) = 0;
};

}  // namespace grid
