#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardNode.h"
#include "test_hex.h"
#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/ApduTransmitMass2.h"
#include "tokenh_lib/mass2/TransmitMass2.h"
#include "tokenh_lib/mass2/UKeyMass2.h"
#include "util/ErrorCodes.h"

namespace mass2test {

using Bytes = std::vector<unsigned char>;

// What a command gives for a card answer that breaks its layout.
constexpr uint32_t kMalformed = ERR_CARD_ANSWER_MALFORMED;

inline std::string Hex(const Bytes& b) { return testhex::ToUpperHex(b); }

inline Bytes Unhex(const std::string& text) { return testhex::FromHex(text); }

// A Mass2 device object on an emulated SCSI-generic node carrying an emulated Mass2 card: frames
// go through the family's frame transport and the Mass2 APDU exchange.
class Mass2Fixture : public ::testing::Test {
protected:
    static constexpr const char* kNode = "/dev/sg5";

    void SetUp() override {
        seam->AddNode(kNode, emu::InquiryMass2(), node.Handler());
        device = new CUKeyMass2();
        device->AddRef();
        device->SetDevName(kNode);
        device->SetTransmit(new TransmitMass2(device));
        device->SetApduTransmit(new CApduTransmitMass2());
        mgr.m_device = device;
    }
    void TearDown() override { device->Release(); }

    // The APDUs the card received since the last call, as hex.
    std::vector<std::string> Sent() {
        std::vector<std::string> s;
        for (auto& a : card.received) s.push_back(Hex(a));
        card.received.clear();
        return s;
    }

    // Authenticates to the card with its device key.
    void Authenticate() {
        ASSERT_EQ(0u, mgr.DevAuth1(0, card.devAuthKey.data(), 16));
        card.received.clear();
    }

    // Verifies a PIN of the application (1 user, 0 administrator).
    void Login(uint16_t app, const char* pin, unsigned char type = 1) {
        unsigned int tries = 0;
        ASSERT_EQ(0u, mgr.VerifyPin(app, type, pin, &tries));
        card.received.clear();
    }

    // Creates an application with the given PINs and returns its identifier.
    uint16_t CreateApp(const std::string& name, const std::string& admin, const std::string& user,
                       uint32_t adminTries = 6, uint32_t userTries = 5) {
        Struct_cosAPPLICATIONINFO rec;
        std::memset(&rec, 0, sizeof(rec));
        std::memcpy(rec.name, name.data(), std::min<size_t>(name.size(), 32));
        std::memcpy(rec.adminPin, admin.data(), std::min<size_t>(admin.size(), 16));
        std::memcpy(rec.userPin, user.data(), std::min<size_t>(user.size(), 16));
        rec.adminPinRetryCount = adminTries;
        rec.userPinRetryCount = userTries;
        rec.createFileRights = 0xFF;
        rec.param1 = 1;
        rec.param2 = 3;
        rec.param3 = 5;
        EXPECT_EQ(0u, mgr.CreateApplication(&rec));
        Struct_cosAPPLICATIONINFO_status st;
        EXPECT_EQ(0u, mgr.OpenApplication(name.c_str(), &st));
        card.received.clear();
        return st.appId;
    }

    emu::ScopedEmuSeam seam;
    mass2emu::Mass2Card card;
    mass2emu::Mass2CardNode node{card};
    CUKeyMass2* device = nullptr;
    CApduMgrMass2 mgr;
};

}  // namespace mass2test
