#pragma once
// The C library's own functions behind the ones the preload library replaces, for the preload's
// own use (its replacements would otherwise call themselves).
#include <sys/socket.h>
#include <sys/types.h>

namespace emu {
namespace real {

int Close(int fd);
int Socket(int domain, int type, int protocol);
int Bind(int fd, const sockaddr* addr, socklen_t length);

}  // namespace real
}  // namespace emu
