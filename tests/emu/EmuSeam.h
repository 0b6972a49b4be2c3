#pragma once
// Emulated operating system for the device I/O layer: SCSI-generic nodes that answer INQUIRY and
// vendor command blocks, a /dev directory, a PCIe configuration file path and a kernel uevent
// source. Install it for one test with ScopedEmuSeam; card emulators plug in as node handlers.
#include <scsi/sg.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "emu/EmuUevent.h"
#include "linux/libDeviceProtocol/OsSeam.h"

namespace emu {

// One SG_IO request as the node received it.
struct SgCommand {
    std::vector<uint8_t> cdb;     // the cmd_len bytes of the command block (16, or 6 for INQUIRY)
    int direction = 0;            // SG_DXFER_TO_DEV (-2), SG_DXFER_FROM_DEV (-3), ...
    std::vector<uint8_t> data;    // bytes sent to the device (to-device transfers)
    uint32_t transferLength = 0;  // dxfer_len: bytes sent, or capacity of the receive buffer
    // The rest of the header as the host filled it.
    int interfaceId = 0;
    unsigned senseLength = 0;  // mx_sb_len
    bool hasSenseBuffer = false;
    unsigned iovecCount = 0;
    unsigned timeoutMs = 0;
    unsigned flags = 0;
    int openFlags = 0;  // flags of the descriptor the request came through

    bool IsInquiry() const { return !cdb.empty() && cdb[0] == 0x12; }
    bool ToDevice() const { return direction == SG_DXFER_TO_DEV; }
};

// Handles one vendor command. For a receive, writes the answer into answer (capacity bytes) and
// returns the number of bytes placed; for a send, answer is null and the result is ignored.
using CommandHandler = std::function<size_t(const SgCommand& cmd, uint8_t* answer, size_t capacity)>;

// A fault the node shows instead of (or on top of) its normal answer.
struct Fault {
    enum class Kind {
        OpenFails,     // open() fails with errno = value
        IoctlFails,    // ioctl(SG_IO) fails with errno = value
        Status,        // header status = value (SCSI status, e.g. 0x02 CHECK CONDITION)
        HostStatus,    // header host_status = value (e.g. 0x01 DID_NO_CONNECT)
        DriverStatus,  // header driver_status = value (e.g. 0x08 DRIVER_SENSE)
        InfoError,     // header info has SG_INFO_CHECK set, all statuses 0
        ShortAnswer,   // a receive places at most value bytes
        EmptyAnswer,   // a receive places nothing
    };
    Kind kind;
    int value = 0;
    int direction = 0;  // 0: any command; otherwise only commands with this transfer direction
    int times = -1;     // -1: every matching command; n: the next n matching commands
};

class CEmuOsSeam : public IOsSeam {
public:
    CEmuOsSeam();
    ~CEmuOsSeam() override;

    // --- node registry (paths like "/dev/sg3"; the entry name is listed in /dev in the order added)
    void AddNode(const std::string& path, std::vector<uint8_t> inquiry, CommandHandler handler = {});
    // A /dev entry that is no emulated node: opening it fails with openErrno (0: it opens, but
    // SG_IO fails with ENOTTY, as for a character device that is not SCSI-generic).
    void AddDirEntry(const std::string& name, int openErrno = 0);
    void RemoveNode(const std::string& path);
    void SetHandler(const std::string& path, CommandHandler handler);
    void SetInquiry(const std::string& path, std::vector<uint8_t> inquiry);
    void InjectFault(const std::string& path, Fault fault);
    void ClearFaults(const std::string& path);
    std::vector<SgCommand> Commands(const std::string& path) const;
    std::vector<SgCommand> VendorCommands(const std::string& path) const;  // without INQUIRY
    void ClearCommands(const std::string& path);
    int OpenDescriptors() const;         // node descriptors open right now
    void FailDirectoryListing(int err);  // 0 clears
    // Runs `action` once, on the thread that lists /dev next, just after that listing is made
    // (to act between a caller's listing and its next step).
    void AfterNextListing(std::function<void()> action);
    void SetPcieConfigPath(std::string path);

    // --- uevent source
    // Delivers a kernel-format message (the line, a NUL, then ACTION=/DEVPATH=/SUBSYSTEM=/SEQNUM=
    // lines) to every bound uevent socket, as if sent from senderPort (0: the kernel).
    void InjectUevent(const std::string& line, uint32_t senderPort = 0);
    void InjectUeventRaw(const std::vector<char>& bytes, uint32_t senderPort = 0);
    // Waits until at least n uevent sockets are bound (so injected messages reach them).
    bool WaitForListeners(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    size_t Listeners() const;
    // Messages delivered to sockets and not yet received.
    size_t QueuedUevents() const;
    void FailUeventSocket(int err);  // 0 clears
    void FailUeventBind(int err);
    // Binds that name a port id fail with EADDRINUSE, as when other sockets already hold those
    // ids; a bind with port id 0 (the kernel chooses) still succeeds.
    void TakeChosenUeventPorts(bool taken);
    void DenyForcedReceiveBuffer(bool deny);  // SO_RCVBUFFORCE fails with EPERM
    void FailPoll(int err);
    void FailReceive(int err);
    std::vector<std::pair<int, bool>> ReceiveBufferRequests() const;  // (bytes, forced)
    std::vector<std::pair<uint32_t, uint32_t>> Binds() const;         // (port id, groups)
    int PollCalls() const;
    // No thread is inside the seam's bookkeeping now (a card's handler may be running).
    bool Idle() const;

    // --- IOsSeam
    int Open(const char* path, int flags) override;
    int SgIo(int fd, sg_io_hdr_t* hdr) override;
    int Close(int fd) override;
    // A file standing for the node, in a folder of this seam's own (made when first asked for,
    // and shared with the processes forked from this one).
    int OpenToLock(const char* path) override;
    int ListDirectory(const char* dir, std::vector<std::string>& names) override;
    bool NodeExists(const char* path) override;
    std::string PcieConfigPath() override;
    int UeventSocket() override;
    int SetReceiveBuffer(int fd, int bytes, bool force) override;
    int UeventBind(int fd, uint32_t portId, uint32_t groups) override;
    int PollReadable(int fd, int timeoutMs) override;
    ssize_t UeventReceive(int fd, char* buffer, size_t capacity, uint32_t* senderPort) override;
    int UeventClose(int fd) override;

private:
    struct Node {
        std::string path;
        bool isSg = false;
        int openErrno = 0;
        std::vector<uint8_t> inquiry;
        CommandHandler handler;
        std::vector<Fault> faults;
        std::vector<SgCommand> log;
    };
    struct Socket {
        bool bound = false;
        std::deque<std::pair<std::vector<char>, uint32_t>> queue;
    };
    std::shared_ptr<Node> FindNode(const std::string& path) const;
    bool TakeFault(Node& node, int direction, Fault::Kind kind, Fault* out);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_dirOrder;  // /dev entry names in listing order
    std::map<std::string, std::shared_ptr<Node>> m_nodes;
    std::map<int, std::pair<std::shared_ptr<Node>, int>> m_open;  // fd -> (node, open flags)
    int m_nextFd = 1000;
    int m_dirErrno = 0;
    std::function<void()> m_afterListing;
    std::string m_pciePath;
    pid_t m_lockFolderOwner;   // the process that made the seam
    std::string m_lockFolder;  // the files standing for nodes to lock

    std::map<int, Socket> m_sockets;
    int m_nextSocket = 5000;
    uint64_t m_seqnum = 1000;
    int m_socketErrno = 0, m_bindErrno = 0, m_pollErrno = 0, m_recvErrno = 0;
    bool m_denyForce = false;
    bool m_chosenPortsTaken = false;
    int m_pollCalls = 0;
    std::vector<std::pair<int, bool>> m_rcvbuf;
    std::vector<std::pair<uint32_t, uint32_t>> m_binds;
};

// Installs a fresh CEmuOsSeam for the guard's lifetime and restores the previous seam after.
class ScopedEmuSeam {
public:
    ScopedEmuSeam() : m_previous(SetOsSeam(&m_seam)) {}
    ~ScopedEmuSeam() { SetOsSeam(m_previous); }
    ScopedEmuSeam(const ScopedEmuSeam&) = delete;
    ScopedEmuSeam& operator=(const ScopedEmuSeam&) = delete;

    CEmuOsSeam& seam() { return m_seam; }
    CEmuOsSeam* operator->() { return &m_seam; }
    CEmuOsSeam& operator*() { return m_seam; }

private:
    CEmuOsSeam m_seam;
    IOsSeam* m_previous;
};

}  // namespace emu
