// The floor for the convert benchmark: the same work as talvo-grid convert
// without the netCDF library. Reads the COUNT big-endian floats of a source's
// z (in a classic file with no record variables, z defined last, they end
// the file), turns each into a short by the same rule, keeps the same range
// and writes the shorts big-endian to OUTPUT, in blocks of the same size.
// It uses only the inline parts of the core, so it does not load the netCDF
// library and its forty-odd dependencies: that start-up is no part of a floor.
//   bench_convert_floor SOURCE OUTPUT COUNT

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "grid/Convert.hpp"  // toUpdateValue, inline
#include "grid/Layout.hpp"   // widenRange and the sentinels, inline

namespace {

constexpr std::size_t kBlockValues = std::size_t{1} << 16;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_convert_floor: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: bench_convert_floor SOURCE OUTPUT COUNT\n", stderr);
        return 64;
    }
    const auto count = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
    const int in = ::open(argv[1], O_RDONLY);
    if (in < 0) fail(argv[1]);
    struct stat info {};
    if (::fstat(in, &info) != 0) fail(argv[1]);
    if (static_cast<std::size_t>(info.st_size) < count * 4) {
        std::fputs("bench_convert_floor: source shorter than COUNT floats\n", stderr);
        return 2;
    }
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) fail(argv[2]);

    std::vector<std::uint32_t> raw(kBlockValues);
    std::vector<std::uint16_t> shorts(kBlockValues);
    std::int16_t zmin = grid::kZMinStart, zmax = grid::kZMaxStart;
    off_t at = info.st_size - static_cast<off_t>(count * 4);
    for (std::size_t done = 0; done < count;) {
        const std::size_t size = count - done < kBlockValues ? count - done : kBlockValues;
        const ssize_t got = ::pread(in, raw.data(), size * 4, at);
        if (got != static_cast<ssize_t>(size * 4)) fail("read");
        for (std::size_t k = 0; k < size; ++k) {
            const std::uint32_t bits = __builtin_bswap32(raw[k]);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            const std::int16_t v = grid::toUpdateValue(f);
            grid::widenRange(v, zmin, zmax);
            shorts[k] = __builtin_bswap16(static_cast<std::uint16_t>(v));
        }
        if (::write(out, shorts.data(), size * 2) != static_cast<ssize_t>(size * 2)) fail("write");
        at += static_cast<off_t>(size * 4);
        done += size;
    }
    if (::close(out) != 0) fail("close");
    ::close(in);
    std::printf("%d %d\n", zmin, zmax);
    return 0;
}
