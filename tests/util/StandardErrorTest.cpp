// What descriptor 2 may be for the library to write its standard-error lines there: a standard
// error as a shell, a terminal or a service manager gives one, not a file a program that closed
// its standard error opened for itself (which takes the lowest free number, 2).
#include "util/StandardError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

const char kLine[] = "a line for standard error\n";

std::string TempPath() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/standard_error_XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd >= 0) ::close(fd);
    return path;
}

std::string Content(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[256];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Descriptor 2 replaced for a scope; the test's own standard error is back afterwards.
class Descriptor2 {
public:
    Descriptor2() {
        std::fflush(stderr);
        m_saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    }
    ~Descriptor2() {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    Descriptor2(const Descriptor2&) = delete;
    Descriptor2& operator=(const Descriptor2&) = delete;

private:
    int m_saved;
};

// Opens `path` with `flags` as descriptor 2, as a program that closed 2 and then opened a file
// gets it (the flags of the open stay: dup2 would clear close-on-exec).
bool OpenAsDescriptor2(const std::string& path, int flags) {
    ::close(STDERR_FILENO);
    return ::open(path.c_str(), flags) == STDERR_FILENO;
}

TEST(StandardError, OnlyADescriptorThatIsAStandardErrorGetsTheLines) {
    struct Case {
        const char* what;
        int flags;
        bool written;
    };
    const Case cases[] = {
        {"a file opened for writing (2>file)", O_WRONLY, true},
        {"a file opened for appending (2>>file)", O_WRONLY | O_APPEND, true},
        {"a program's data file, opened for reading and writing", O_RDWR, false},
        {"a file opened close-on-exec", O_WRONLY | O_CLOEXEC, false},
        {"a file opened for reading", O_RDONLY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = TempPath();
        {
            Descriptor2 restored;
            ASSERT_TRUE(OpenAsDescriptor2(path, c.flags));
            EXPECT_EQ(c.written, tokenlog::StandardErrorTakesLines());
            tokenlog::WriteToStandardError(kLine, sizeof(kLine) - 1);
        }
        EXPECT_EQ(c.written ? std::string(kLine) : std::string(), Content(path));
        ::unlink(path.c_str());
    }
}

TEST(StandardError, APipeGetsTheLinesAndAClosedDescriptorNothing) {
    int ends[2];
    ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
    {
        Descriptor2 restored;
        ASSERT_EQ(STDERR_FILENO, ::dup2(ends[1], STDERR_FILENO));  // dup2 leaves it open across exec
        EXPECT_TRUE(tokenlog::StandardErrorTakesLines());
        tokenlog::WriteToStandardError(kLine, sizeof(kLine) - 1);
    }
    ::close(ends[1]);
    char got[64] = {};
    EXPECT_EQ(static_cast<ssize_t>(sizeof(kLine) - 1), ::read(ends[0], got, sizeof(got)));
    EXPECT_EQ(std::string(kLine), got);
    ::close(ends[0]);

    Descriptor2 restored;
    ::close(STDERR_FILENO);
    EXPECT_FALSE(tokenlog::StandardErrorTakesLines());
    tokenlog::WriteToStandardError(kLine, sizeof(kLine) - 1);
}

}  // namespace
