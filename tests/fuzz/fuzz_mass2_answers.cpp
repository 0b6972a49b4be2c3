// The Mass2 command set against a key whose answers come from the fuzzer, through the family's
// real APDU exchange: each exchange takes the next answer from the input (two length bytes,
// big-endian, then that many bytes, status word included). Any result is fine except a crash,
// an overrun, or output that outgrows what a command may hand back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tokenh_lib/apdu/ApduTransmitBase.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/UKeyMass2.h"
#include "tokenh_lib/transport/IBehavorTransmit.h"

namespace {

class FuzzTransport : public IBehavorTransmit {
public:
    FuzzTransport(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint32_t transmit(const unsigned char*, unsigned int*, unsigned char* answer, unsigned int* answerLength) override {
        if (m_size - m_pos < 2) return 0xFFFFFFFF;  // the key is gone
        size_t n = static_cast<size_t>(m_data[m_pos] << 8 | m_data[m_pos + 1]);
        m_pos += 2;
        if (n > m_size - m_pos) n = m_size - m_pos;
        if (n > *answerLength) return 0x0A000020;
        std::memcpy(answer, m_data + m_pos, n);
        m_pos += n;
        *answerLength = static_cast<unsigned int>(n);
        return 0;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    CUKeyMass2* device = new CUKeyMass2();
    device->AddRef();
    device->SetTransmit(new FuzzTransport(data + 1, size - 1));
    device->SetApduTransmit(new CApduTransmitMass2());
    CApduMgrMass2 mgr;
    mgr.m_device = device;
    std::vector<unsigned char> out;
    switch (data[0] % 12) {
        case 0: {
            std::vector<unsigned char> label;
            device->LoadDeviceInfo(label);
            if (label.size() > 32) __builtin_trap();
            break;
        }
        case 1: {
            unsigned char m = 0, r = 0, d = 0;
            mgr.GetPinInfo(1, 1, &m, &r, &d);
            break;
        }
        case 2: {
            char names[16];
            unsigned int len = sizeof(names);
            mgr.EnumApplication(names, &len);
            break;
        }
        case 3: {
            Struct_cosAPPLICATIONINFO_status st;
            mgr.OpenApplication("app", &st);
            break;
        }
        case 4: {
            Struct_FILEATTRIBUTE a;
            std::memset(&a, 0, sizeof(a));
            mgr.GetFileInfo(1, "a-file-name-of-thirty-one-chars", &a);
            if (a.FileName[31] != '\0') __builtin_trap();
            break;
        }
        case 5: {
            Struct_cosCONTAINERINFO_status st;
            mgr.GetContainerInfo(1, "con", &st);
            break;
        }
        case 6: {
            mgr.ExportCertificate(1, 2, 1, out);
            if (out.size() > size) __builtin_trap();
            break;
        }
        case 7: {
            uint16_t id = 0;
            mgr.CreateContainer(1, "con", &id);
            uint32_t key = 0;
            const unsigned char k[16] = {0};
            mgr.ImportSessionKey(0x401, k, 16, &key);
            break;
        }
        case 8: {
            unsigned int tries = 0;
            mgr.VerifyPin(1, 1, "12345678", &tries);
            break;
        }
        case 9: {
            unsigned int tries = 0;
            mgr.ChangePin(1, 1, "12345678", "87654321", &tries);
            break;
        }
        case 10: {
            mgr.ReadFile(1, 0, 300, "f", out);
            mgr.Digest(reinterpret_cast<const unsigned char*>("abc"), 3, out);
            break;
        }
        default: {
            const unsigned char key[16] = {1};
            mgr.DevAuth1(0, key, 16);
            mgr.ChangeDevAuthKey1(0, key, 16);
            break;
        }
    }
    device->Release();
    return 0;
}
