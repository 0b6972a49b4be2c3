// INQUIRY answers and device detection: a /dev of up to six nodes, each answering INQUIRY with
// bytes from the input (any length, and with any failure the SG_IO header can report), and vendor
// commands with the rest of the input. The bus enumerations, the family checks, the revision read,
// the PCIe path search, SKF_GetDevState and the connection of each node by its name run over
// them. Any result is fine except a crash, an overrun, or a list or path that outgrows its room.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "include/skf.h"
#include "linux/libDeviceProtocol/OsSeam.h"
#include "linux/libDeviceProtocol/PCIEGetPath.h"
#include "linux/libDeviceProtocol/SgInquiry.h"
#include "linux/libDeviceProtocol/sg_transmit_apdu.h"
#include "tokenh_lib/device/UKeyBase.h"

namespace {

// Names a node may take: plain bus names, block nodes of the PCIe search, and names that carry a
// family's keyword (their connection chooses the family from the name).
const char* const kNames[] = {"sg2", "sg3", "sdb", "sdc", "sg4_zqw_sk_ukey", "sg5_zqw_shuikong", "sg6_telvar", "pcie1"};

using Reader = FuzzInput;

struct Node {
    std::vector<uint8_t> inquiry;  // as many bytes as the device sends
    uint8_t failure = 0;           // 0 none; 1 open fails; 2 ioctl fails; 3.. a header status
    uint8_t statusValue = 0;
};

// The system calls of the device layer over the fuzzed /dev.
class FuzzSeam : public IOsSeam {
public:
    explicit FuzzSeam(Reader& in) : m_in(in) {}
    std::map<std::string, Node> nodes;  // by path
    std::vector<std::string> order;     // entry names as /dev lists them

    int Open(const char* path, int) override {
        auto it = nodes.find(path ? path : "");
        if (it == nodes.end()) {
            errno = ENOENT;
            return -1;
        }
        if (it->second.failure == 1) {
            errno = EACCES;
            return -1;
        }
        m_open[m_nextFd] = &it->second;
        return m_nextFd++;
    }
    int SgIo(int fd, sg_io_hdr_t* hdr) override {
        auto it = m_open.find(fd);
        if (it == m_open.end() || !hdr) {
            errno = EBADF;
            return -1;
        }
        const Node& node = *it->second;
        if (node.failure == 2) {
            errno = EIO;
            return -1;
        }
        hdr->status = hdr->masked_status = hdr->msg_status = 0;
        hdr->host_status = hdr->driver_status = 0;
        hdr->info = SG_INFO_OK;
        hdr->resid = 0;
        hdr->sb_len_wr = 0;
        const bool receive = hdr->dxfer_direction == SG_DXFER_FROM_DEV && hdr->dxferp;
        if (receive) {
            std::vector<uint8_t> answer;
            if (hdr->cmdp && hdr->cmd_len && hdr->cmdp[0] == 0x12) {
                answer = node.inquiry;
            } else {
                // A vendor receive: a length byte, then up to that many bytes.
                answer = m_in.Bytes(m_in.Byte());
            }
            const size_t n = answer.size() < hdr->dxfer_len ? answer.size() : hdr->dxfer_len;
            if (n) std::memcpy(hdr->dxferp, answer.data(), n);
            hdr->resid = static_cast<int>(hdr->dxfer_len - n);
        }
        switch (node.failure) {
        case 3: hdr->status = node.statusValue ? node.statusValue : 2; break;
        case 4: hdr->host_status = node.statusValue ? node.statusValue : 1; break;
        case 5: hdr->driver_status = node.statusValue ? node.statusValue : 8; break;
        case 6: hdr->info = SG_INFO_CHECK; break;
        default: break;
        }
        return 0;
    }
    int Close(int fd) override { return m_open.erase(fd) ? 0 : -1; }
    // Discovery takes no key's lock.
    int OpenToLock(const char*) override {
        errno = ENOENT;
        return -1;
    }
    int ListDirectory(const char* dir, std::vector<std::string>& names) override {
        if (!dir || std::strcmp(dir, "/dev") != 0) {
            errno = ENOENT;
            return -1;
        }
        names = {".", ".."};
        names.insert(names.end(), order.begin(), order.end());
        return 0;
    }
    bool NodeExists(const char* path) override { return path && nodes.count(path); }
    std::string PcieConfigPath() override { return "/nonexistent/fuzz/pcie"; }
    int UeventSocket() override {
        errno = EACCES;
        return -1;
    }
    int SetReceiveBuffer(int, int, bool) override { return -1; }
    int UeventBind(int, uint32_t, uint32_t) override { return -1; }
    int PollReadable(int, int) override { return -1; }
    ssize_t UeventReceive(int, char*, size_t, uint32_t*) override { return -1; }
    int UeventClose(int) override { return 0; }

private:
    Reader& m_in;
    std::map<int, Node*> m_open;
    int m_nextFd = 100;
};

void CheckList(const char* list, size_t room) {
    // A name list ends with one more NUL inside its room: at once when it names nothing.
    if (room >= 1 && list[0] == '\0') return;
    for (size_t i = 0; i + 1 < room; ++i)
        if (list[i] == '\0' && list[i + 1] == '\0') return;
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    FuzzSeam seam(in);
    const unsigned count = in.Byte() % 7;
    for (unsigned i = 0; i < count && !in.Empty(); ++i) {
        const uint8_t what = in.Byte();
        const std::string name = kNames[what % 8];
        if (seam.nodes.count("/dev/" + name)) continue;
        Node node;
        node.failure = (what >> 3) % 8;
        if (node.failure > 6) node.failure = 0;
        node.statusValue = in.Byte();
        node.inquiry = in.Bytes(in.Byte() % 64);
        seam.nodes["/dev/" + name] = node;
        seam.order.push_back(name);
    }
    IOsSeam* previous = SetOsSeam(&seam);

    unsigned int listSize = 0;
    if (sg_enum(nullptr, &listSize) == 0 && listSize) {
        std::vector<char> list(listSize, 'X');
        unsigned int room = listSize;
        if (sg_enum(list.data(), &room) == 0) {
            if (room > listSize) std::abort();
            CheckList(list.data(), room);
        }
        unsigned int shortRoom = listSize - 1;
        if (listSize > 1 && sg_enum(list.data(), &shortRoom) == 0) std::abort();
    }
    for (const uint8_t* tmpl : {sgid::kTemplatePcie, sgid::kTemplateMass0, sgid::kTemplateMass1}) {
        uint64_t need = 0;
        if (sg_enum_pcie(nullptr, tmpl, sgid::kTemplateLength, &need) == 0 && need && need < 4096) {
            std::vector<char> list(need, 'X');
            uint64_t room = need;
            if (sg_enum_pcie(list.data(), tmpl, sgid::kTemplateLength, &room) == 0) CheckList(list.data(), need);
        }
    }
    char path[CPCIEGetPath::kListPathCapacity];
    if (CheckPCIE_GetPath(path) && !memchr(path, '\0', sizeof(path))) std::abort();
    char small[8];
    if (CPCIEGetPath::GetPath(small, sizeof(small)) && !memchr(small, '\0', sizeof(small))) std::abort();

    for (const std::string& entry : seam.order) {
        const std::string node = "/dev/" + entry;
        checkdev(node.c_str());
        checkdevMass0(node.c_str());
        checkdevMass1(node.c_str());
        checkdevMass2(node.c_str());
        checkdevPCIE(node.c_str(), sgid::kTemplatePcie, 36);
        char revision[8];
        std::memset(revision, 'R', sizeof(revision));
        // Four bytes of revision, nothing past them.
        if (checkdev01(node.c_str(), revision) == 1)
            for (size_t i = 4; i < sizeof(revision); ++i)
                if (revision[i] != 'R') std::abort();
        unsigned char answer[40];
        for (unsigned int room : {0u, 5u, 36u, 40u}) {
            unsigned int length = room;
            inquiry_dev(node.c_str(), answer, &length);
        }
        ULONG state = 7;
        SKF_GetDevState(node.c_str(), &state);
        if (state > 1) std::abort();
        uint32_t rc = 0;
        if (CUKeyBase* device = CUKeyBase::getOrConnect(node.c_str(), &rc)) device->Release();
    }
    SetOsSeam(previous);
    return 0;
}
