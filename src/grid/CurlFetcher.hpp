#pragma once
// The Fetcher of the programs: libcurl, one easy handle per transfer.
//
// Certificates are always verified, against the system's store or the CA
// file given. A mirror may redirect only to the scheme it was given as, or
// from http:// up to https://, never from https:// down to http://. Proxies
// come from the usual environment variables (http_proxy, https_proxy,
// no_proxy), as libcurl reads them.

#include <memory>
#include <optional>
#include <string>

#include "grid/Fetcher.hpp"

namespace grid {

struct CurlSettings {
    // PEM file of certificate authorities to trust instead of the system's.
    std::optional<std::string> caFile;
    long connectTimeoutSeconds = 20;
    // A transfer slower than lowSpeedBytes a second for this long is given up.
    long lowSpeedSeconds = 30;
    long lowSpeedBytes = 1024;
};

// The settings from the environment: TALVO_CA_FILE names a CA file, and
// TALVO_TRANSFER_TIMEOUT (seconds) replaces both timeouts (the tests' servers
// misbehave in less time than a user would wait).
CurlSettings curlSettingsFromEnvironment();

class CurlFetcher final : public Fetcher {
public:
    // Raises FetchError when libcurl cannot be set up.
    explicit CurlFetcher(CurlSettings settings = curlSettingsFromEnvironment());
    void fetch(const std::string& url, std::uint64_t from, FetchReceiver& receiver) override;

private:
    CurlSettings m_settings;
};

}  // namespace grid
