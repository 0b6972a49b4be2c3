// The key initialisation and boot exports of the SKF interface. They write no log lines of their
// own; the exports taking a device name connect and disconnect through SKF_ConnectDev and
// SKF_DisConnectDev, whose lines show in the log.
#include "include/skf.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "tokenh_lib/skf/SkfManager.h"

using skf::Guarded;

namespace {

// Connects the named device (or takes one more reference on it when it is connected already),
// runs `work` with the handle and disconnects; the work's result, or the connect's failure.
template <class F>
ULONG ByName(const char* name, F&& work) {
    DEVHANDLE device = nullptr;
    ULONG rc = SKF_ConnectDev(name, &device);
    if (rc != SAR_OK) return rc;
    rc = work(device);
    (void)SKF_DisConnectDev(device);
    return rc;
}

}  // namespace

ULONG SKF_InitDev_SN_Label(DEVHANDLE hDev, const char* szSerialNumber, const char* szLabel) {
    return Guarded([&] { return CMgrDevice::InitDevSnLabel(hDev, szSerialNumber, szLabel); });
}

ULONG SKF_InitDev_SN_Label_ByPath(const char* szDevName, const char* szSerialNumber, const char* szLabel) {
    return ByName(szDevName, [&](DEVHANDLE device) { return SKF_InitDev_SN_Label(device, szSerialNumber, szLabel); });
}

ULONG SKF_InitKeyInfo(void* hDev, const char* szKeyInfo, const char* szText, const unsigned char* pbData, int nData,
                      const char* szAdminPin, const char* szUserPin) {
    return Guarded(
        [&] { return CMgrDevice::InitKeyInfo(hDev, szKeyInfo, szText, pbData, nData, szAdminPin, szUserPin); });
}

ULONG SKF_InitKeyInfoByPath(const char* szDevName, const char* szKeyInfo, const char* szText,
                            const unsigned char* pbData, int nData, const char* szAdminPin, const char* szUserPin) {
    return ByName(szDevName, [&](DEVHANDLE device) {
        return SKF_InitKeyInfo(device, szKeyInfo, szText, pbData, nData, szAdminPin, szUserPin);
    });
}

ULONG SKF_GoBoot(const char* szDevName) {
    return ByName(szDevName,
                  [](DEVHANDLE device) { return Guarded([&] { return CMgrDevice::GoBoot(device, &SKF_Transmit); }); });
}
