// The key's owner mark: whether an owner's state may stand on a key, as every account reads it.
// A file of its name that another account made, or that others may write, does not count: it
// reads as a state that may stand, its tries not known to be at their maximum.
#include "linux/OwnerMark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string UniqueName(const char* what) { return std::string("OWNERMARKTEST") + what + std::to_string(::getpid()); }

TEST(OwnerMark, EachAuthenticationIsANewStateUntilItsEnd) {
    COwnerMark mark(UniqueName("LIFE"));
    ::unlink(mark.Path().c_str());
    COwnerMark::State none = mark.Read();
    EXPECT_TRUE(none.known);
    EXPECT_FALSE(none.MayStand());
    EXPECT_FALSE(none.trySpent);

    mark.Set(true);
    const COwnerMark::State first = mark.Read();
    EXPECT_TRUE(first.known && first.MayStand() && first.triesAtMaximum && !first.trySpent);
    struct stat st {};
    ASSERT_EQ(0, ::stat(mark.Path().c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777u);  // every account reads it, only its maker writes it

    mark.Set(true);  // another authentication while the first may stand: another state
    const COwnerMark::State second = mark.Read();
    EXPECT_TRUE(second.MayStand());
    EXPECT_NE(first.number, second.number);

    mark.TrySpent();
    const COwnerMark::State spent = mark.Read();
    EXPECT_FALSE(spent.triesAtMaximum);
    EXPECT_TRUE(spent.trySpent);
    EXPECT_EQ(second.number, spent.number);

    mark.Cleared();
    EXPECT_FALSE(mark.Read().MayStand());
    mark.Set(true);  // the key took an authentication: its tries are back
    EXPECT_TRUE(mark.Read().triesAtMaximum);
    EXPECT_FALSE(mark.Read().trySpent);
    ::unlink(mark.Path().c_str());
    std::string any = mark.Path();
    any.replace(any.rfind("owner."), 6, "owner.any.");
    ::unlink(any.c_str());
}

// Planted first (by another account, or writable by others): it counts as a state that may stand
// whose tries are not known to be spare, whatever it holds, and the library writes nothing to it.
TEST(OwnerMark, AFileOthersMadeOrMayWriteDoesNotCount) {
    COwnerMark mark(UniqueName("PLANT"));
    ::unlink(mark.Path().c_str());
    const int planted = ::open(mark.Path().c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(planted, 0);
    const unsigned char cleared[9] = {2, 0, 0, 0, 0, 0, 0, 0, 1};  // no state, tries at their maximum
    ASSERT_EQ(9, ::pwrite(planted, cleared, sizeof(cleared), 0));
    ASSERT_EQ(0, ::fchmod(planted, 0666));
    COwnerMark::State read = mark.Read();
    EXPECT_FALSE(read.known);
    EXPECT_TRUE(read.MayStand());
    EXPECT_FALSE(read.triesAtMaximum);
    mark.Set(true);
    unsigned char now[9] = {};
    ASSERT_EQ(9, ::pread(planted, now, sizeof(now), 0));
    EXPECT_EQ(0, std::memcmp(cleared, now, sizeof(now)));

    if (::geteuid() == 0) {
        // Another account's file, which only that account may write.
        ASSERT_EQ(0, ::fchmod(planted, 0644));
        ASSERT_EQ(0, ::fchown(planted, 65534, 65534));
        read = mark.Read();
        EXPECT_FALSE(read.known);
        EXPECT_TRUE(read.MayStand());  // whatever it says
        EXPECT_TRUE(read.readable);    // its number still tells its states apart
    }
    ::close(planted);
    ::unlink(mark.Path().c_str());

    // A link planted under the name.
    const std::string target = mark.Path() + ".target";
    COwnerMark(UniqueName("PLANTT")).Set(true);
    ASSERT_EQ(0, ::symlink(target.c_str(), mark.Path().c_str()));
    EXPECT_FALSE(mark.Read().known);
    ::unlink(mark.Path().c_str());
    ::unlink(COwnerMark(UniqueName("PLANTT")).Path().c_str());
}

}  // namespace
