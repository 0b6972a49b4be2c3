// The record of which caller a key's challenge and digest belong to: one file that every process
// reads and writes, an owner per thread and per process, and a file that cannot serve as the
// record vouching for nobody.
#include "linux/CardStateRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Part = CCardStateRecord::Part;

std::string UniqueName(const char* what) {
    return std::string("Vortan_cardstatetest") + what + std::to_string(::getpid());
}

// Runs `body` in a forked child: its exit status (the body's result, 1 for true).
template <class F>
int InChild(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 1 : 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CardStateRecord, EachPartBelongsToItsLastClaimUntilForgotten) {
    CCardStateRecord record(UniqueName("PARTS"));
    const CCardStateRecord::Owner me = CCardStateRecord::CallingThread(), hash = CCardStateRecord::NewOwner();
    EXPECT_EQ(me, CCardStateRecord::CallingThread());
    EXPECT_NE(me, hash);
    EXPECT_FALSE(record.BelongsTo(Part::Challenge, me));  // a new record: nobody's
    ASSERT_TRUE(record.Claim(Part::Challenge, me));
    ASSERT_TRUE(record.Claim(Part::Digest, hash));
    EXPECT_TRUE(record.BelongsTo(Part::Challenge, me));
    EXPECT_FALSE(record.BelongsTo(Part::Challenge, hash));
    EXPECT_TRUE(record.BelongsTo(Part::Digest, hash));

    // Another thread is another caller.
    CCardStateRecord::Owner other{};
    std::thread([&] { other = CCardStateRecord::CallingThread(); }).join();
    EXPECT_NE(me, other);

    record.Forget(Part::Challenge);
    EXPECT_FALSE(record.BelongsTo(Part::Challenge, me));
    EXPECT_TRUE(record.BelongsTo(Part::Digest, hash));
    record.ForgetAll();
    EXPECT_FALSE(record.BelongsTo(Part::Digest, hash));
    ::unlink(record.Path().c_str());
}

// Another process (a forked child, whose thread is a copy of this one) reads the same record, is
// not this caller, and its claim takes the part from this one.
TEST(CardStateRecord, AnotherProcessSeesTheClaimAndTakesThePart) {
    const std::string name = UniqueName("PROCESS");
    CCardStateRecord record(name);
    const CCardStateRecord::Owner me = CCardStateRecord::CallingThread();
    ASSERT_TRUE(record.Claim(Part::Challenge, me));
    EXPECT_EQ(1, InChild([&] {
                  CCardStateRecord seen(name);
                  return seen.BelongsTo(Part::Challenge, me) &&
                         !seen.BelongsTo(Part::Challenge, CCardStateRecord::CallingThread()) &&
                         seen.Claim(Part::Challenge, CCardStateRecord::CallingThread());
              }));
    EXPECT_FALSE(record.BelongsTo(Part::Challenge, me));
    ::unlink(record.Path().c_str());
}

// The file is everyone's (other accounts' processes use the key too); a link planted under its
// name, or a directory, is not followed or used: nothing belongs to anyone then.
TEST(CardStateRecord, ARecordThatCannotBeUsedVouchesForNobody) {
    CCardStateRecord record(UniqueName("PLANTED"));
    const CCardStateRecord::Owner me = CCardStateRecord::CallingThread();
    ASSERT_TRUE(record.Claim(Part::Challenge, me));
    struct stat st {};
    ASSERT_EQ(0, ::stat(record.Path().c_str(), &st));
    EXPECT_EQ(0666u, st.st_mode & 0777);
    ::unlink(record.Path().c_str());

    const std::string target = record.Path() + ".target";
    const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(0, ::symlink(target.c_str(), record.Path().c_str()));
    EXPECT_FALSE(record.Claim(Part::Challenge, me));
    EXPECT_FALSE(record.BelongsTo(Part::Challenge, me));
    ASSERT_EQ(0, ::stat(target.c_str(), &st));
    EXPECT_EQ(0, st.st_size);  // nothing written through the link
    ::unlink(record.Path().c_str());
    ::unlink(target.c_str());

    ASSERT_EQ(0, ::mkdir(record.Path().c_str(), 0700));
    EXPECT_FALSE(record.Claim(Part::Digest, me));
    EXPECT_FALSE(record.BelongsTo(Part::Digest, me));
    ::rmdir(record.Path().c_str());
}

}  // namespace
