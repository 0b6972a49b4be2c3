#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "emu/mass1/Mass1Card.h"
#include "tokenh_lib/device/ApduContext.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1Device.h"

// Carries APDUs to an emulated Mass1 key in the family's frame ('C', big-endian length, APDU;
// answer 'R', length, data and status word), standing in for the device object.
class EmuMass1Context : public ApduContext {
public:
    mass1emu::Mass1Card card;
    uint32_t failWith = 0;  // a transport failure for every exchange while non-zero

    uint32_t transmit(const unsigned char* command, unsigned int* commandLength, unsigned char* answer,
                      unsigned int* answerLength) override {
        if (failWith) return failWith;
        mass1emu::Bytes frame(3 + *commandLength);
        frame[0] = 'C';
        frame[1] = static_cast<uint8_t>(*commandLength >> 8);
        frame[2] = static_cast<uint8_t>(*commandLength);
        std::memcpy(frame.data() + 3, command, *commandLength);
        mass1emu::Bytes out = card.ProcessFrame(frame);
        size_t n = static_cast<size_t>(out[1] << 8 | out[2]);
        if (n > *answerLength) return 0x0A000020;
        std::memcpy(answer, out.data() + 3, n);
        *answerLength = static_cast<unsigned int>(n);
        return 0;
    }

    // The APDUs the card received since the last call, as upper-case hex.
    std::vector<std::string> Sent() {
        std::vector<std::string> s;
        for (auto& a : card.received) s.push_back(Hex(a));
        card.received.clear();
        return s;
    }
    static std::string Hex(const std::vector<uint8_t>& b) {
        static const char d[] = "0123456789ABCDEF";
        std::string s;
        for (uint8_t x : b) {
            s += d[x >> 4];
            s += d[x & 15];
        }
        return s;
    }
};

inline std::vector<unsigned char> Unhex(const std::string& h) {
    std::vector<unsigned char> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        v.push_back(static_cast<unsigned char>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return v;
}

// An initialised emulated key, optionally with one application.
inline void InitKey(EmuMass1Context& ctx) {
    Struct_VERSION hw{0, 1}, fw{0, 0};
    ASSERT_EQ(0u, CApduMgrMass1Device::InitDev(&ctx, hw, fw, "SN0001", nullptr));
}
