#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tokenh_lib/device/CommandSetDevice.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass1/ApduMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"

// A connected Mass1 key. Its label and serial number come from the token information on the key
// at connect; its version bytes from the INQUIRY revision "X.Y" (hardware 0.X, firmware 0.Y).
class CUKeyMass1 : public CUKeyBase, public ICommandSetDevice {
public:
    CUKeyMass1();
    ~CUKeyMass1() override;

    uint32_t checkdev() override { return 0; }
    // The label lies in the master file.
    bool DeviceInfoSelectsMasterFile() const override { return true; }
    uint32_t GetProperty() override { return 0; }
    uint32_t ConnectDevice() override { return 0; }
    uint32_t DisConnectDevice() override { return 0; }
    uint32_t LoadDeviceInfo(std::vector<unsigned char>& label) override;
    const char* GetSerailNumber() const override;
    uint32_t MakeVersion() override;

    // The family's command set (owned) and its application command group.
    CApduMass1* GetApdu() const override { return m_apdu.get(); }
    CApduMgrMass1App& GetApduApp() { return m_app; }

private:
    std::unique_ptr<CApduMass1> m_apdu;
    CApduMgrMass1App m_app;
    mutable std::mutex m_serialMutex;
    std::string m_serial;
    mutable std::string m_serialOut;
};
