// Answers of a key to transmit_apdu: the 'R' frame is outside input.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "linux/libDeviceProtocol/sg_transmit_apdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    emu::ScopedEmuSeam seam;
    // First byte: the caller's answer capacity; the rest: what the key sends back.
    size_t capacity = data[0];
    std::vector<uint8_t> reply(data + 1, data + size);
    seam->AddNode("/dev/sg1", emu::InquiryMass1(), [&](const emu::SgCommand& cmd, uint8_t* answer, size_t cap) {
        if (cmd.ToDevice()) return size_t(0);
        size_t n = reply.size() < cap ? reply.size() : cap;
        if (n) std::memcpy(answer, reply.data(), n);
        return n;
    });
    int fd = OsSeam().Open("/dev/sg1", O_RDWR);
    const unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    std::vector<unsigned char> answer(capacity ? capacity : 1);
    uint64_t answerLength = capacity;
    int rc = transmit_apdu(fd, apdu, sizeof(apdu), answer.data(), &answerLength);
    if (rc == 0 && answerLength > capacity) std::abort();
    OsSeam().Close(fd);
    return 0;
}
