#pragma once
// Mirrors held in memory: each URL serves its bytes, or misbehaves as told.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "grid/Fetcher.hpp"

namespace fixtures {

class MemoryFetcher final : public grid::Fetcher {
public:
    struct File {
        std::string bytes;
        bool ignoreRange = false;
        std::optional<std::size_t> cutAt;  // the connection drops after this many bytes of the body
    };
    std::map<std::string, File> files;
    std::vector<std::pair<std::string, std::uint64_t>> asked;  // url, from
    // Runs before each piece of a body, with the URL and the bytes of the body given so far.
    std::function<void(const std::string& url, std::size_t given)> beforePiece;

    void fetch(const std::string& url, std::uint64_t from, grid::FetchReceiver& receiver) override {
        asked.emplace_back(url, from);
        const auto found = files.find(url);
        if (found == files.end()) throw grid::FetchError("the server answered HTTP 404");
        const File& file = found->second;
        const std::uint64_t start = file.ignoreRange ? 0 : from;
        receiver.begin(start);
        std::string body = file.bytes.substr(std::min<std::size_t>(start, file.bytes.size()));
        const bool cut = file.cutAt && *file.cutAt < body.size();
        if (cut) body.resize(*file.cutAt);
        // Several pieces, as a network gives them.
        for (std::size_t at = 0; at < body.size(); at += 1000) {
            if (beforePiece) beforePiece(url, at);
            receiver.receive(std::string_view(body).substr(at, 1000));
        }
        if (cut) throw grid::FetchError("transfer closed with bytes remaining");
    }
};

}  // namespace fixtures
