#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <system_error>

#include "platform/DataSync.hpp"
#include "support/Fixtures.hpp"

namespace {

// The upgrade's syncs are watched through its seam; this is the call itself:
// a file's data is synced, and a descriptor that cannot be synced is an error,
// never a silent success.
TEST(DataSync, syncsAFileAndRaisesForADescriptorThatCannotBeSynced) {
    fixtures::TempDir dir;
    const std::string path = dir.file("data");
    fixtures::writeBytes(path, {'x'});
#ifdef _WIN32
    const int file = ::_open(path.c_str(), _O_RDWR | _O_BINARY);
    ASSERT_GE(file, 0);
    EXPECT_NO_THROW(platform::syncData(file));
    ::_close(file);
    // Windows flushes a pipe by waiting for its reader: a closed descriptor stands in.
    try {
        platform::syncData(file);
        ADD_FAILURE() << "a closed descriptor was synced";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(EBADF, std::generic_category()));
    }
#else
    const int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    EXPECT_NO_THROW(platform::syncData(file));
    ::close(file);

    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    try {
        platform::syncData(pipe[1]);
        ADD_FAILURE() << "a pipe was synced";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(EINVAL, std::generic_category()));
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
#endif
}

}  // namespace
