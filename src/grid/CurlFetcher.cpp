#include "grid/CurlFetcher.hpp"

#include <curl/curl.h>

#include "platform/SystemProxy.hpp"

#include <charconv>
#include <cstdlib>
#include <exception>

namespace grid {

namespace {

void requireCurl() {
    static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (ready != CURLE_OK) throw FetchError(std::string("libcurl could not be set up: ") + curl_easy_strerror(ready));
}

class Handle {
public:
    Handle() : m_curl(curl_easy_init()) {
        if (!m_curl) throw FetchError("libcurl could not make a transfer");
    }
    ~Handle() { curl_easy_cleanup(m_curl); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    CURL* get() const { return m_curl; }

private:
    CURL* m_curl;
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

// What the callbacks share. libcurl is C: nothing may be thrown through it, so
// a raise is kept here and the transfer stopped, then raised again outside.
struct Transfer {
    CURL* curl = nullptr;
    FetchReceiver* receiver = nullptr;
    std::uint64_t from = 0;
    bool begun = false;
    std::optional<std::uint64_t> rangeStart;  // of the last response's Content-Range
    std::exception_ptr error;

    void begin() {
        begun = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 206) {
            if (rangeStart != from) throw FetchError("the server sent another range than the one asked for");
            receiver->begin(from);
        } else if (status == 200) {
            receiver->begin(0);
        } else {
            throw FetchError("the server answered HTTP " + std::to_string(status));
        }
    }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t.rangeStart.reset();  // a new response (after a redirect): its own headers count
    } else if (startsWithNoCase(line, "content-range:")) {
        std::string_view value = line.substr(14);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (startsWithNoCase(value, "bytes ")) {
            value.remove_prefix(6);
            std::uint64_t start = 0;
            const auto read = std::from_chars(value.data(), value.data() + value.size(), start);
            if (read.ec == std::errc() && read.ptr != value.data() && *read.ptr == '-') t.rangeStart = start;
        }
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    try {
        if (!t.begun) t.begin();
        t.receiver->receive(std::string_view(data, size * count));
    } catch (...) {
        t.error = std::current_exception();
        return 0;  // anything short of count stops the transfer
    }
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    try {
        t.receiver->poll();
    } catch (...) {
        t.error = std::current_exception();
        return 1;  // not 0 aborts the transfer
    }
    return 0;
}

long secondsFrom(const char* text, long fallback) {
    if (!text) return fallback;
    long value = 0;
    const std::string_view s(text);
    const auto read = std::from_chars(s.data(), s.data() + s.size(), value);
    return read.ec == std::errc() && read.ptr == s.data() + s.size() && value > 0 ? value : fallback;
}

// Whether a variable that libcurl reads names a proxy (or the hosts that bypass one).
bool proxyFromEnvironment() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

template <class T>
void set(CURL* curl, CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK) throw FetchError(std::string("libcurl refused a setting: ") + curl_easy_strerror(code));
}

}  // namespace

CurlSettings curlSettingsFromEnvironment() {
    CurlSettings settings;
    if (const char* ca = std::getenv("TALVO_CA_FILE"); ca && *ca) settings.caFile = ca;
    const char* timeout = std::getenv("TALVO_TRANSFER_TIMEOUT");
    settings.connectTimeoutSeconds = secondsFrom(timeout, settings.connectTimeoutSeconds);
    settings.lowSpeedSeconds = secondsFrom(timeout, settings.lowSpeedSeconds);
    return settings;
}

CurlFetcher::CurlFetcher(CurlSettings settings) : m_settings(std::move(settings)) { requireCurl(); }

void CurlFetcher::fetch(const std::string& url, std::uint64_t from, FetchReceiver& receiver) {
    Handle handle;
    CURL* curl = handle.get();
    Transfer transfer;
    transfer.curl = curl;
    transfer.receiver = &receiver;
    transfer.from = from;
    char errorText[CURL_ERROR_SIZE] = {};
    const bool secure = startsWithNoCase(url, "https://");
    set(curl, CURLOPT_URL, url.c_str());
    set(curl, CURLOPT_ERRORBUFFER, errorText);
    set(curl, CURLOPT_NOSIGNAL, 1L);
    set(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // The signature and the hashes carry the trust, but a mirror given as
    // https:// was chosen for its privacy too: no redirect takes that away.
    set(curl, CURLOPT_FOLLOWLOCATION, 1L);
    set(curl, CURLOPT_MAXREDIRS, 5L);
    set(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (m_settings.caFile) set(curl, CURLOPT_CAINFO, m_settings.caFile->c_str());
    set(curl, CURLOPT_CONNECTTIMEOUT, m_settings.connectTimeoutSeconds);
    set(curl, CURLOPT_LOW_SPEED_LIMIT, m_settings.lowSpeedBytes);
    set(curl, CURLOPT_LOW_SPEED_TIME, m_settings.lowSpeedSeconds);
    // Where no proxy variable speaks, the system's own settings do (Windows's;
    // Linux has none beyond the environment).
    if (!proxyFromEnvironment())
        if (const auto proxy = platform::systemProxyFor(url)) {
            set(curl, CURLOPT_PROXY, proxy->address.c_str());
            if (!proxy->bypass.empty()) set(curl, CURLOPT_NOPROXY, proxy->bypass.c_str());
        }
    set(curl, CURLOPT_FAILONERROR, 1L);
    set(curl, CURLOPT_USERAGENT, "talvo-grid");
    // A range the server ignores is no error here: the receiver starts again
    // from 0 (CURLOPT_RESUME_FROM would fail the transfer instead).
    const std::string range = std::to_string(from) + "-";
    if (from > 0) set(curl, CURLOPT_RANGE, range.c_str());
    set(curl, CURLOPT_HEADERFUNCTION, onHeader);
    set(curl, CURLOPT_HEADERDATA, &transfer);
    set(curl, CURLOPT_WRITEFUNCTION, onBody);
    set(curl, CURLOPT_WRITEDATA, &transfer);
    set(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    set(curl, CURLOPT_XFERINFODATA, &transfer);
    set(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode result = curl_easy_perform(curl);
    if (transfer.error) std::rethrow_exception(transfer.error);
    if (result != CURLE_OK) throw FetchError(*errorText ? errorText : curl_easy_strerror(result));
    // An empty body calls no write callback.
    if (!transfer.begun) transfer.begin();
}

}  // namespace grid
