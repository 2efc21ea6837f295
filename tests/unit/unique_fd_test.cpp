#include "platform/linux/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/os_error.h"

namespace murmelo::platform {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A descriptor number that is open now; the test owns it.
int open_null() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
}

TEST(UniqueFd, ClosesOnceWhateverPathItsOwnershipTakes) {
    const int raw = open_null();
    {
        UniqueFd first(raw);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), raw);
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    // Assigning over a held descriptor closes the old one.
    const int old_fd = open_null();
    UniqueFd holder(old_fd);
    holder = UniqueFd(open_null());
    EXPECT_FALSE(is_open(old_fd));
    EXPECT_TRUE(holder.valid());

    // Released descriptors stay open for their new owner.
    const int released = holder.release();
    EXPECT_FALSE(holder.valid());
    EXPECT_TRUE(is_open(released));
    ::close(released);
}

TEST(UniqueFd, CloseReportsTheSystemsErrorInTheOneFormat) {
    UniqueFd fd(open_null());
    EXPECT_TRUE(fd.close());
    EXPECT_FALSE(fd.valid());
    EXPECT_TRUE(fd.close()) << "closing nothing is no error";

    // A descriptor that was never open: close fails with EBADF and says so.
    UniqueFd bogus(1 << 20);
    auto closed = bogus.close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), os_error_text(EBADF));
    EXPECT_FALSE(bogus.valid());
}

TEST(OsError, NamesTheSystemsTextAndTheCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error("cannot open /x", EACCES).message,
              "cannot open /x: Permission denied (os error 13)");
}

}  // namespace
}  // namespace murmelo::platform
