#pragma once
// The C library's own functions behind the ones the preload library replaces, for the preload's
// own use (its replacements would otherwise call themselves). They pass by every interposer,
// ThreadSanitizer's too: a descriptor is closed the way it was opened (one opened with ::open is
// closed with ::close), or the sanitizer, which follows descriptors, takes a later descriptor of
// the same number for the one it saw opened and reports a race between the two.
#include <sys/socket.h>
#include <sys/types.h>

namespace emu {
namespace real {

int Close(int fd);
int Socket(int domain, int type, int protocol);
int Bind(int fd, const sockaddr* addr, socklen_t length);

}  // namespace real
}  // namespace emu
