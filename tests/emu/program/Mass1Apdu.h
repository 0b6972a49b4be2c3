#pragma once
// The device exports of libtoken-lib.so, and APDUs for an emulated Mass1 key through them, as the
// whole-program tests of the emulated keys use them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu/program/ProgramTest.h"

namespace mass1program {

using Bytes = std::vector<uint8_t>;

// The exports, typed as their declarations give them.
struct DeviceExports {
    unsigned int (*sgEnum)(char* list, unsigned int* size);
    int (*checkdevMass0)(const char* path);
    int (*checkdevMass1)(const char* path);
    int (*checkdevMass2)(const char* path);
    int (*inquiryDev)(const char* path, unsigned char* buffer, unsigned int* length);
    int (*tsend)(int fd, const unsigned char* buffer, unsigned int length);
    int (*trecv)(int fd, unsigned char* buffer, unsigned int* length);
    int (*transmitApduDev)(const char* path, const unsigned char* apdu, int length, unsigned char* answer,
                           uint64_t* answerLength);
    int (*waitInit)();
    int (*waitForEvent)(char* name, unsigned int* length, unsigned int* event);
    int (*cancelWait)();

    static const DeviceExports& Get() {
        static const DeviceExports lib = [] {
            auto& t = programtest::TokenLib::Get();
            DeviceExports l;
            l.sgEnum = t.Function<decltype(l.sgEnum)>("sg_enum");
            l.checkdevMass0 = t.Function<decltype(l.checkdevMass0)>("checkdevMass0");
            l.checkdevMass1 = t.Function<decltype(l.checkdevMass1)>("checkdevMass1");
            l.checkdevMass2 = t.Function<decltype(l.checkdevMass2)>("checkdevMass2");
            l.inquiryDev = t.Function<decltype(l.inquiryDev)>("inquiry_dev");
            l.tsend = t.Function<decltype(l.tsend)>("tsend");
            l.trecv = t.Function<decltype(l.trecv)>("trecv");
            l.transmitApduDev = t.Function<decltype(l.transmitApduDev)>("transmit_apdu_dev");
            l.waitInit = t.Function<decltype(l.waitInit)>("sg_waitforevent_init");
            l.waitForEvent = t.Function<decltype(l.waitForEvent)>("sg_waitfordevevent");
            l.cancelWait = t.Function<decltype(l.cancelWait)>("sg_cancelfordevevent");
            return l;
        }();
        return lib;
    }
};

inline std::string Hex(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

inline Bytes Unhex(const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return b;
}

// The nodes sg_enum lists.
inline std::vector<std::string> EnumeratedNodes() {
    const DeviceExports& lib = DeviceExports::Get();
    unsigned int size = 0;
    if (lib.sgEnum(nullptr, &size) != 0) return {"(sg_enum failed)"};
    std::vector<char> list(size + 1);
    if (lib.sgEnum(list.data(), &size) != 0) return {"(sg_enum failed)"};
    std::vector<std::string> nodes;
    for (const char* p = list.data(); *p; p += std::strlen(p) + 1) nodes.push_back(p);
    return nodes;
}

// One APDU through transmit_apdu_dev; the answer's data and status word as hex, or "rc=N".
inline std::string Apdu(const char* node, const std::string& hex) {
    Bytes apdu = Unhex(hex);
    unsigned char answer[512];
    uint64_t length = sizeof(answer);
    int rc = DeviceExports::Get().transmitApduDev(node, apdu.data(), static_cast<int>(apdu.size()), answer, &length);
    if (rc != 0) return "rc=" + std::to_string(rc);
    return Hex(Bytes(answer, answer + length));
}

// A Mass1 frame: 'C', big-endian length, the APDU.
inline Bytes Frame(const std::string& apduHex) {
    Bytes apdu = Unhex(apduHex);
    Bytes frame(3 + apdu.size());
    frame[0] = 'C';
    frame[1] = static_cast<uint8_t>(apdu.size() >> 8);
    frame[2] = static_cast<uint8_t>(apdu.size());
    std::copy(apdu.begin(), apdu.end(), frame.begin() + 3);
    return frame;
}

// A key whose master file holds user PIN 1 ("1234", `tries` tries from 1 to 15, state 2 when
// verified) and the transparent file with short identifier 2, readable in state 2 only.
inline void FreshKeyWithPin(const char* node, unsigned tries) {
    Apdu(node, "800E000000");  // the key's file system goes, if it has one
    ASSERT_EQ("9000", Apdu(node,
                           "80E03F000D"
                           "382000"
                           "00000000000000000000"));
    ASSERT_EQ("9000", Apdu(node, "80E00001073F010000000000"));
    char header[16];
    std::snprintf(header, sizeof(header), "3AF0F0%X%X22", tries, tries);
    ASSERT_EQ("9000", Apdu(node, std::string("80D4010115") + header + "31323334FFFFFFFFFFFFFFFFFFFFFFFF"));
    ASSERT_EQ("9000", Apdu(node,
                           "80E0000207280004"
                           "22F00000"));
    ASSERT_EQ("9000", Apdu(node, "00D6820004CAFEBABE"));
}

constexpr char kRightPin[] = "002000010431323334";
constexpr char kWrongPin[] = "002000010430303030";
constexpr char kPinState[] = "00200101";  // answers the changed flag, maximum and remaining tries
constexpr char kReadFile2[] = "00B0820004";

}  // namespace mass1program
