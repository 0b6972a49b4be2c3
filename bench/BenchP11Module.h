// The PKCS#11 module over one emulated Mass0 key with one read-write session, for the benchmarks
// that run the C_ functions (they link the emulators).
#pragma once

#include <unistd.h>

#include <string>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass0/Mass0Card.h"
#include "include/pkcs11.h"
#include "tokenh_lib/device/UKeyBase.h"

namespace bench {

struct EmuP11Module {
    // `nodePrefix` names the emulated node, made unique to the process.
    explicit EmuP11Module(const std::string& nodePrefix)
        : node(nodePrefix + std::to_string(getpid())), path("/dev/" + node) {
        seam->AddNode(path, emu::InquiryMass0(), card.Handler());
        uint32_t rc = 1;
        if (CUKeyBase* device = CUKeyBase::getOrConnect(path.c_str(), &rc)) {
            device->PerformInitDev(nullptr);
            device->PerformCreateApp("Default", "admin123", 5, "user1234", 5, 0xFF);
            device->Release();
        }
        if (C_Initialize(nullptr) == CKR_OK)
            C_OpenSession(0x100, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    }
    ~EmuP11Module() { C_Finalize(nullptr); }

    emu::ScopedEmuSeam seam;
    mass0emu::Mass0Card card{2, "4412345678AB"};
    std::string node;
    std::string path;
    CK_SESSION_HANDLE session = 0;
};

}  // namespace bench
