#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../device_fixture.h"
#include "emu/EmuSeam.h"
#include "emu/mass0/Mass0Card.h"
#include "tokenh_lib/mass0/ApduMass0ZQW.h"
#include "tokenh_lib/mass0/TransmitMass0ZQW.h"
#include "util/Settings.h"

// A Mass0 device object on an emulated node served by a Mass0Card: the command set goes through
// the device's APDU exchange and the real Mass0 USB frame transport.
class Mass0Device : public testdev::TestDevice {
public:
    Mass0Device(const std::string& name, std::string serial) : TestDevice(name), m_serial(std::move(serial)) {}
    const char* GetSerailNumber() const override { return m_serial.c_str(); }

private:
    std::string m_serial;
};

class Mass0Fixture : public ::testing::Test {
protected:
    static constexpr const char* kNode = "/dev/sg5";

    explicit Mass0Fixture(unsigned firmwareMajor = 2) : card(firmwareMajor) {}
    void SetUp() override { Plug(card.firmwareMajor); }
    ~Mass0Fixture() override {
        if (device) device->Release();
        CSettings::Reset();
    }

    void Plug(unsigned firmwareMajor) {
        if (device) device->Release();
        card.firmwareMajor = firmwareMajor;
        seam->RemoveNode(kNode);
        seam->AddNode(kNode, std::vector<uint8_t>(36, 0), card.Handler());
        device = new Mass0Device(kNode, card.serial);
        device->AddRef();
        device->versionToSet = UKeyVersion{1, 0, static_cast<uint8_t>(firmwareMajor), 0};
        ASSERT_EQ(device->Connect(), 0u);
        device->SetTransmit(new TransmitMass0ZQW(device));
        mass.SetUKey(device);
    }

    // The APDUs the card received since the last call, as upper-case hex without blanks.
    std::vector<std::string> Sent() {
        std::vector<std::string> out;
        for (const auto& a : card.Received()) out.push_back(HexOf(a));
        card.ClearReceived();
        return out;
    }
    static std::string HexOf(const std::vector<uint8_t>& b) {
        static const char d[] = "0123456789ABCDEF";
        std::string s;
        for (uint8_t x : b) {
            s += d[x >> 4];
            s += d[x & 15];
        }
        return s;
    }
    static std::string HexOf(const std::string& t) { return HexOf(std::vector<uint8_t>(t.begin(), t.end())); }

    // An MF with "DEVAPI_MF" and its key file, as initialisation leaves it, built through the
    // command set.
    void InitCard() { ASSERT_EQ(mass.InitDev(nullptr), 0u); }

    emu::ScopedEmuSeam seam;
    mass0emu::Mass0Card card;
    Mass0Device* device = nullptr;
    CApduMass0ZQW mass;
};
