#pragma once
#include <scsi/sg.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The operating-system calls of the device I/O layer, gathered behind one interface so that the
// layer can run against emulated nodes in tests. Every operation behaves like the system call it
// stands for: -1 with errno set on failure unless noted. The default implementation makes the real
// calls; nothing that uses the seam knows which implementation is installed.
class IOsSeam {
public:
    virtual ~IOsSeam() = default;

    // --- SCSI-generic and block nodes
    // open(path, flags): a descriptor, or -1.
    virtual int Open(const char* path, int flags) = 0;
    // ioctl(fd, SG_IO, hdr): 0, or -1. The implementation fills the header's result fields
    // (status, host_status, driver_status, info, resid) and the data buffer as the driver does.
    virtual int SgIo(int fd, sg_io_hdr_t* hdr) = 0;
    virtual int Close(int fd) = 0;
    // A real descriptor of the node at `path`, opened as the commands open it (read and write),
    // on which a record lock (fcntl F_OFD_SETLK) holds between every process that opens the same
    // node: a key's named lock takes its node this way (linux/Pkcs_UserMutex.h). Closed with
    // close(2), never through Close. -1 with errno set when it cannot be opened.
    virtual int OpenToLock(const char* path) = 0;

    // --- device directory
    // The entry names of a directory in the order the directory yields them ("." and ".."
    // included when the system lists them). 0, or -1 with errno set.
    virtual int ListDirectory(const char* dir, std::vector<std::string>& names) = 0;
    // Whether a path names an existing file or node.
    virtual bool NodeExists(const char* path) = 0;
    // Path of the file naming the PCIe key's block node ("/etc/vortan/pcie").
    virtual std::string PcieConfigPath() = 0;

    // --- netlink kernel-object uevent socket
    // socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT): a descriptor, or -1.
    virtual int UeventSocket() = 0;
    // setsockopt SO_RCVBUFFORCE (force) or SO_RCVBUF: 0, or -1.
    virtual int SetReceiveBuffer(int fd, int bytes, bool force) = 0;
    // bind with a netlink address (port id, multicast groups): 0, or -1.
    virtual int UeventBind(int fd, uint32_t portId, uint32_t groups) = 0;
    // poll for readability: 1 readable, 0 time-out, -1 failure.
    virtual int PollReadable(int fd, int timeoutMs) = 0;
    // recvfrom one datagram of at most capacity bytes; senderPort receives the sender's netlink
    // port id (0 for the kernel). The byte count, or -1.
    virtual ssize_t UeventReceive(int fd, char* buffer, size_t capacity, uint32_t* senderPort) = 0;
    virtual int UeventClose(int fd) = 0;
};

// The installed seam (the real system calls unless a test installed another).
IOsSeam& OsSeam();
// Installs a seam; nullptr restores the real one. Returns the previously installed seam
// (nullptr when it was the real one). Install before starting threads that use the device layer.
IOsSeam* SetOsSeam(IOsSeam* seam);
// The seam of real system calls.
IOsSeam& RealOsSeam();
// Changes with every SetOsSeam: descriptors opened under another generation belong to a seam that
// is no longer installed.
uint64_t OsSeamGeneration();
