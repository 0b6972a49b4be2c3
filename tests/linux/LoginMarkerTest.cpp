// The log-in markers: which process of this account holds a log-in on an application, told by a
// shared flock on a file of the account. Two markers of one name in one process stand for two
// processes (a flock belongs to the open file, so two opens of it conflict as two processes' do).
#include "linux/LoginMarker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

std::string UniqueName(const char* what) { return std::string("LOGINMARKERTEST") + what + std::to_string(::getpid()); }

TEST(LoginMarker, TheLastHolderEndsTheLogIn) {
    const std::string name = UniqueName("LAST");
    CLoginMarker first(name), second(name), third(name);
    EXPECT_TRUE(third.NobodyHolds());
    first.Hold();
    second.Hold();
    EXPECT_TRUE(first.Held());
    EXPECT_FALSE(third.NobodyHolds());
    EXPECT_FALSE(first.ReleaseIsLast());
    EXPECT_FALSE(first.Held());
    EXPECT_FALSE(third.NobodyHolds());
    EXPECT_TRUE(second.ReleaseIsLast());
    EXPECT_TRUE(third.NobodyHolds());
    // Without a hold, the end is the last when nobody else holds one.
    EXPECT_TRUE(first.ReleaseIsLast());
    ::unlink(first.Path().c_str());
}

// A file of the marker's name that others may open, or that is no plain file, proves nothing: a
// flock another party keeps on it does not pass for a live log-in, and no log-in is marked on it.
TEST(LoginMarker, AFileOthersMayOpenOrALinkCountsAsNoHolder) {
    const std::string name = UniqueName("OPEN");
    CLoginMarker marker(name);
    const int planted = ::open(marker.Path().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(planted, 0);
    ASSERT_EQ(0, ::fchmod(planted, 0666));
    ASSERT_EQ(0, ::flock(planted, LOCK_SH));
    EXPECT_TRUE(marker.NobodyHolds());
    marker.Hold();
    EXPECT_FALSE(marker.Held());
    EXPECT_TRUE(marker.ReleaseIsLast());
    ::close(planted);
    ::unlink(marker.Path().c_str());

    // A link to a file of this account's that someone holds.
    const std::string target = marker.Path() + ".target";
    const int held = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, ::flock(held, LOCK_SH));
    ASSERT_EQ(0, ::symlink(target.c_str(), marker.Path().c_str()));
    EXPECT_TRUE(marker.NobodyHolds());
    marker.Hold();
    EXPECT_FALSE(marker.Held());
    ::close(held);
    ::unlink(marker.Path().c_str());

    // A hard link to that file: one more name for it.
    const int linked = ::open(target.c_str(), O_RDWR);
    ASSERT_GE(linked, 0);
    ASSERT_EQ(0, ::flock(linked, LOCK_SH));
    ASSERT_EQ(0, ::link(target.c_str(), marker.Path().c_str()));
    EXPECT_TRUE(marker.NobodyHolds());
    marker.Hold();
    EXPECT_FALSE(marker.Held());
    ::close(linked);
    ::unlink(marker.Path().c_str());
    ::unlink(target.c_str());
}

// The mark outlives its holders: a process that set it and ended leaves it for the next one to
// read, until it is cleared. A file others may open reads as marked (whether a state was left
// cannot be told), and nothing is written into it.
TEST(LoginMarker, TheMarkOutlivesItsHoldersAndAFileOthersMayOpenReadsAsMarked) {
    const std::string name = UniqueName("MARK");
    {
        CLoginMarker holder(name);
        EXPECT_FALSE(holder.Marked());
        holder.SetMark(true);
        holder.Hold();
        EXPECT_TRUE(holder.Marked());
    }
    CLoginMarker next(name);
    EXPECT_TRUE(next.NobodyHolds());
    EXPECT_TRUE(next.Marked());
    next.SetMark(false);
    EXPECT_FALSE(CLoginMarker(name).Marked());
    ::unlink(next.Path().c_str());

    const int planted = ::open(next.Path().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(planted, 0);
    ASSERT_EQ(0, ::fchmod(planted, 0666));
    EXPECT_TRUE(next.Marked());
    next.SetMark(false);
    EXPECT_TRUE(next.Marked());
    struct stat st {};
    ASSERT_EQ(0, ::fstat(planted, &st));
    EXPECT_EQ(0, st.st_size);
    ::close(planted);
    ::unlink(next.Path().c_str());
}

// A file of the marker's name that another account made (closed to others as this account's
// own would be) proves nothing either. Only an account that may give files away can make one.
TEST(LoginMarker, AnotherAccountsFileCountsAsNoHolder) {
    const std::string name = UniqueName("OTHER");
    CLoginMarker marker(name);
    const int planted = ::open(marker.Path().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(planted, 0);
    if (::fchown(planted, ::geteuid() + 1, ::getegid()) != 0) {
        ::close(planted);
        ::unlink(marker.Path().c_str());
        GTEST_SKIP() << "this account cannot give a file to another";
    }
    ASSERT_EQ(0, ::flock(planted, LOCK_SH));
    EXPECT_TRUE(marker.NobodyHolds());
    marker.Hold();
    EXPECT_FALSE(marker.Held());
    EXPECT_TRUE(marker.ReleaseIsLast());
    ::close(planted);
    ::unlink(marker.Path().c_str());
}

// A child forked without exec holds none of its parent's log-ins: it sees itself holding none,
// and once its parent has ended without letting its hold go (a crash), the child living on does
// not keep the hold alive for the next process.
TEST(LoginMarker, AForkedChildKeepsNoneOfItsParentsHolds) {
    const std::string name = UniqueName("FORK");
    CLoginMarker other(name);
    int toTest[2], toChild[2];
    ASSERT_EQ(0, ::pipe(toTest));
    ASSERT_EQ(0, ::pipe(toChild));
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        CLoginMarker marker(name);
        marker.Hold();
        const pid_t child = ::fork();
        if (child == 0) {
            // The child: says whether it holds anything, then stays until the test lets it go.
            const char held = marker.Held() ? 'H' : 'n';
            if (::write(toTest[1], &held, 1) != 1) ::_exit(3);
            char go = 0;
            ::_exit(::read(toChild[0], &go, 1) == 1 ? 0 : 4);
        }
        // The parent ends without letting its hold go, as a crashed process does.
        ::_exit(marker.Held() && child > 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(parent, ::waitpid(parent, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    char held = 0;
    ASSERT_EQ(1, ::read(toTest[0], &held, 1));
    EXPECT_EQ('n', held);
    EXPECT_TRUE(other.NobodyHolds());
    ASSERT_EQ(1, ::write(toChild[1], "g", 1));
    for (int fd : {toTest[0], toTest[1], toChild[0], toChild[1]}) ::close(fd);
    ::unlink(other.Path().c_str());
}

}  // namespace
