#pragma once
// Watches what becomes of secrets while a test runs an operation, in two ways:
// - every block the host gives back to the heap is searched for each secret: a hit is a copy left
//   behind (this header replaces the global operator new and delete, so a program includes it in
//   one source file only);
// - every wipe of the secure-memory helper is observed: the test names the secrets that must pass
//   through one (keys the host derives, which may live on its stack, where no search can tell a
//   forgotten copy from one that later calls overwrote).
// Blocks that the card side allocates (an emulated key and its emulated system calls, under
// CardSide) are the card's business and are not searched.
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "linux/libDeviceProtocol/OsSeam.h"
#include "util/SecureMemory.h"

namespace secretwatch {

using Bytes = std::vector<unsigned char>;

struct Secret {
    std::string what;
    Bytes bytes;
    bool mustBeWiped = false;  // must pass through SecureWipe while the operation runs
};

struct Result {
    std::vector<std::string> leftInFreedBlocks;  // one entry per freed block holding a secret
    std::vector<std::string> neverWiped;         // secrets with mustBeWiped that no wipe saw
};

namespace detail {

inline thread_local bool t_cardSide = false;
inline const std::vector<Secret>* g_watched = nullptr;
inline std::vector<bool>* g_wiped = nullptr;
inline std::vector<std::string>* g_left = nullptr;

constexpr uint64_t kHostBlock = 0x486F7374426C6B31ull;
constexpr uint64_t kCardBlock = 0x43617264426C6B31ull;

// Every block carries its size and its owner ahead of the caller's bytes.
struct alignas(16) Header {
    uint64_t size;
    uint64_t owner;
};

inline bool Holds(const void* p, size_t n, const Bytes& s) { return !s.empty() && memmem(p, n, s.data(), s.size()); }

inline void* Allocate(size_t n) {
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + n));
    if (!h) return nullptr;
    h->size = n;
    h->owner = t_cardSide ? kCardBlock : kHostBlock;
    // A new block starts clean, so that a hit is a copy made while the block was in use and not
    // bytes that an earlier owner of the memory left there.
    std::memset(h + 1, 0, n);
    return h + 1;
}

inline void Release(void* p) {
    if (!p) return;
    Header* h = static_cast<Header*>(p) - 1;
    if (g_watched && h->owner == kHostBlock) {
        for (const Secret& s : *g_watched)
            if (Holds(p, h->size, s.bytes)) g_left->push_back(s.what);
    }
    std::free(h);
}

inline void ObserveWipe(const void* p, size_t n) {
    if (!g_watched || t_cardSide) return;
    for (size_t i = 0; i < g_watched->size(); ++i)
        if (Holds(p, n, (*g_watched)[i].bytes)) (*g_wiped)[i] = true;
}

}  // namespace detail

// Marks what runs in its scope as the card side.
class CardSide {
public:
    CardSide() : m_previous(detail::t_cardSide) { detail::t_cardSide = true; }
    ~CardSide() { detail::t_cardSide = m_previous; }
    CardSide(const CardSide&) = delete;
    CardSide& operator=(const CardSide&) = delete;

private:
    bool m_previous;
};

// Runs `action` with the secrets watched (one thread at a time).
inline Result Watch(const std::vector<Secret>& secrets, const std::function<void()>& action) {
    Result result;
    std::vector<bool> wiped(secrets.size(), false);
    detail::g_wiped = &wiped;
    detail::g_left = &result.leftInFreedBlocks;
    result.leftInFreedBlocks.reserve(64);  // no growth of the list while blocks are searched
    detail::g_watched = &secrets;
    SetSecureWipeObserver(&detail::ObserveWipe);
    action();
    SetSecureWipeObserver(nullptr);
    detail::g_watched = nullptr;
    for (size_t i = 0; i < secrets.size(); ++i)
        if (secrets[i].mustBeWiped && !wiped[i]) result.neverWiped.push_back(secrets[i].what);
    return result;
}

// The number of blocks the host freed while `action` ran that still held one of `secrets`.
inline size_t FreedCopies(const std::vector<Bytes>& secrets, const std::function<void()>& action) {
    std::vector<Secret> watched;
    watched.reserve(secrets.size());
    for (const Bytes& s : secrets) watched.push_back({"secret", s});
    return Watch(watched, action).leftInFreedBlocks.size();
}

// The installed system-call seam with its device I/O run as the card side: an emulated key's
// blocks (the frames it took, its own state) are not the host's copies.
class CardSideSeam : public IOsSeam {
public:
    CardSideSeam() : m_inner(OsSeam()) { m_previous = SetOsSeam(this); }
    ~CardSideSeam() override { SetOsSeam(m_previous); }
    CardSideSeam(const CardSideSeam&) = delete;
    CardSideSeam& operator=(const CardSideSeam&) = delete;

    int Open(const char* path, int flags) override { return m_inner.Open(path, flags); }
    int SgIo(int fd, sg_io_hdr_t* hdr) override {
        CardSide card;
        return m_inner.SgIo(fd, hdr);
    }
    int Close(int fd) override { return m_inner.Close(fd); }
    int OpenToLock(const char* path) override { return m_inner.OpenToLock(path); }
    int ListDirectory(const char* dir, std::vector<std::string>& names) override {
        return m_inner.ListDirectory(dir, names);
    }
    bool NodeExists(const char* path) override { return m_inner.NodeExists(path); }
    std::string PcieConfigPath() override { return m_inner.PcieConfigPath(); }
    int UeventSocket() override { return m_inner.UeventSocket(); }
    int SetReceiveBuffer(int fd, int bytes, bool force) override { return m_inner.SetReceiveBuffer(fd, bytes, force); }
    int UeventBind(int fd, uint32_t portId, uint32_t groups) override { return m_inner.UeventBind(fd, portId, groups); }
    int PollReadable(int fd, int timeoutMs) override { return m_inner.PollReadable(fd, timeoutMs); }
    ssize_t UeventReceive(int fd, char* buffer, size_t capacity, uint32_t* senderPort) override {
        return m_inner.UeventReceive(fd, buffer, capacity, senderPort);
    }
    int UeventClose(int fd) override { return m_inner.UeventClose(fd); }

private:
    IOsSeam& m_inner;
    IOsSeam* m_previous = nullptr;
};

}  // namespace secretwatch

void* operator new(size_t n) {
    if (void* p = secretwatch::detail::Allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return secretwatch::detail::Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return secretwatch::detail::Allocate(n); }
void operator delete(void* p) noexcept { secretwatch::detail::Release(p); }
void operator delete[](void* p) noexcept { secretwatch::detail::Release(p); }
void operator delete(void* p, size_t) noexcept { secretwatch::detail::Release(p); }
void operator delete[](void* p, size_t) noexcept { secretwatch::detail::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { secretwatch::detail::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { secretwatch::detail::Release(p); }
