#pragma once
// What one process under the preload library sees of the emulated machine: the plugged nodes of
// the state directory as /dev entries that open, answer SG_IO and stat as character devices, and
// uevent sockets on the directory's uevent group. Descriptors are real ones (a memory file for a
// node, a local datagram socket for a uevent socket), so that poll, fcntl and close behave as
// usual; the machine remembers which descriptors are its own.
//
// A fork is the program's, as with a real machine, and the keys are not in the program: a child
// forked while other threads send commands to a key finds the key as it is, free. The fork waits
// for the commands that are running to end and lets no new one begin meanwhile (BeforeFork), so
// that no thread is inside a card, its lock file or libcrypto, with which the cards compute, when
// the process is copied. Whether a descriptor is the machine's is known without a lock, so that
// the calls every program makes on its own files (close above all) never wait for the machine: a
// child still closes and opens its files (the library's fork handlers do), and a child whose copy
// of the machine's bookkeeping a thread was changing at the fork starts with a fresh one on the
// same state directory (the descriptors it inherited from that moment are plain files to it).
#include <dirent.h>
#include <linux/netlink.h>
#include <scsi/sg.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "emu/EmuSeam.h"
#include "emu/preload/EmuStateDir.h"

namespace emu {

class EmuMachine {
public:
    // The process's machine, made at first use: TOKEN_EMU_DIR (or, when unset, a private directory
    // removed at exit), with TOKEN_EMU's cards plugged when the directory has no node table yet.
    static EmuMachine& Get();
    // The machine when it has been made, else null (for calls that only matter after it was).
    static EmuMachine* IfMade();
    // The fork handlers (pthread_atfork): see above.
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();

    // --- nodes ("/dev/<node>" paths only; null or false for anything else)
    bool FindNode(const char* path, PluggedNode& node) const;
    int OpenNode(const PluggedNode& node, const char* path, int flags);
    bool IsNodeFd(int fd) const;
    int SgIo(int fd, sg_io_hdr_t* hdr);
    void FillStat(const PluggedNode& node, struct stat& st) const;

    // --- the /dev listing
    void TrackDirectory(DIR* d);
    bool IsTrackedDirectory(DIR* d) const;
    // An emulated entry after the real ones, or null at the end; real entries that an emulated
    // node hides are skipped by SkipsEntry.
    bool SkipsEntry(DIR* d, const char* name) const;
    const dirent* NextEmulatedEntry(DIR* d);
    const dirent64* NextEmulatedEntry64(DIR* d);
    void RewindDirectory(DIR* d);
    void ForgetDirectory(DIR* d);

    // --- uevent sockets
    int UeventSocket(int type);
    bool IsUeventFd(int fd) const;
    int UeventBind(int fd, const sockaddr_nl* addr, socklen_t length);
    bool UeventName(int fd, sockaddr_nl& addr) const;

    // A descriptor is being closed: forget it if it is one of the machine's.
    void Forget(int fd);
    bool HasDescriptors() const { return m_descriptors.load(std::memory_order_acquire) > 0; }
    // Whether fd is one of the machine's nodes or uevent sockets; takes no lock.
    bool IsOwnFd(int fd) const { return KindOf(fd) != FdKind::None; }
    bool HasDirectories() const { return m_directories.load(std::memory_order_acquire) > 0; }

private:
    // In a child forked from this process, the machine made fit for it once (AfterForkInChild's
    // work), whichever call comes first; nothing otherwise.
    static void FinishForkInChild();
    explicit EmuMachine(const std::string& dir);

    enum class FdKind : uint8_t { None, Node, Uevent };
    // Descriptors from kTrackedFds on are refused (EMFILE) rather than tracked under a lock.
    static constexpr int kTrackedFds = 1 << 16;
    FdKind KindOf(int fd) const {
        return fd >= 0 && fd < kTrackedFds ? static_cast<FdKind>(m_kinds[fd].load(std::memory_order_acquire))
                                           : FdKind::None;
    }
    void SetKind(int fd, FdKind kind) { m_kinds[fd].store(static_cast<uint8_t>(kind), std::memory_order_release); }
    // No thread is inside the machine's bookkeeping now (or was at the fork, in a child).
    bool Idle() const;

    struct NodeFd {
        std::string node;
        uint32_t plugId = 0;
        int seamFd = -1;
    };
    struct UeventFd {
        bool bound = false;
        uint32_t port = 0;
        uint32_t groups = 0;
        bool listed = false;
    };
    struct Listing {
        std::vector<std::string> names;  // emulated entries, in table order
        size_t next = 0;
        dirent entry;
        dirent64 entry64;
    };

    EmuStateDir m_dir;
    std::string m_dirKey;
    // Answers INQUIRY and fills SG_IO headers as the in-process seam does; its node handlers
    // take the card from the state directory for each command.
    CEmuOsSeam m_seam;

    mutable std::mutex m_mutex;
    std::map<int, NodeFd> m_nodeFds;
    std::map<int, UeventFd> m_ueventFds;
    std::map<DIR*, Listing> m_listings;
    std::atomic<int> m_descriptors{0};
    // TOKEN_EMU_PULL_AFTER: the command blocks this process may still send before its keys are
    // pulled for it (negative: never).
    std::atomic<long> m_blocksLeft{-1};
    std::atomic<int> m_directories{0};
    uint32_t m_nextChosenPort = 0;
    std::atomic<uint8_t> m_kinds[kTrackedFds] = {};
};

// The state directory of this process: TOKEN_EMU_DIR, or, when it is unset, a private one made
// at first use and removed when the process that made it exits (a child forked from it shares it).
const std::string& StateDirectoryPath();

}  // namespace emu
