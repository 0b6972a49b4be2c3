#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tokenh_lib/device/CommandSetDevice.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass2/ApduMass2.h"
#include "tokenh_lib/mass2/Mass2Types.h"

// A connected Mass2 key. Its label, serial number and version bytes come from the card
// information record read at connect; it keeps the device-authentication key of the last
// successful secure device authentication, and owns the family's device command set.
class CUKeyMass2 : public CUKeyBase, public ICommandSetDevice {
public:
    CUKeyMass2();
    ~CUKeyMass2() override;

    uint32_t checkdev() override { return 0; }
    uint32_t GetProperty() override { return 0; }
    uint32_t ConnectDevice() override { return 0; }
    uint32_t DisConnectDevice() override { return 0; }
    // MakeVersion_, then the label (record bytes 132..163) and serial number (164..195), each
    // without trailing white space.
    uint32_t LoadDeviceInfo(std::vector<unsigned char>& label) override;
    const char* GetSerailNumber() const override;
    // The versions come with LoadDeviceInfo.
    uint32_t MakeVersion() override { return 0; }
    // Reads the card information record; on success keeps it and takes the version bytes from it.
    uint32_t MakeVersion_();

    // The kept card information record (all zero before a successful read).
    Struct_cosDEVINFO GetCosDevInfo() const;
    // Replaces the kept device-authentication key by a copy of `length` bytes (0: empty).
    void SetDevAuthKey(const unsigned char* key, unsigned int length);
    // Appends the kept key to `out`.
    void GetDevAuthKey(std::vector<unsigned char>& out) const;

    // The family's device command set (owned).
    CApduMass2* GetApdu() const override { return m_apdu.get(); }

private:
    std::unique_ptr<CApduMass2> m_apdu;
    mutable std::mutex m_stateMutex;
    std::string m_serial;
    mutable std::string m_serialOut;
    Struct_cosDEVINFO m_cosInfo;
    std::vector<unsigned char> m_devAuthKey;
};
