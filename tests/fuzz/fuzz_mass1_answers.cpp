// The Mass1 command layer against a key whose answers come from the fuzzer: each exchange takes
// the next answer from the input (a length byte, then that many bytes). Any result is fine
// except a crash, an overrun or a challenge reported longer than asked for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tokenh_lib/device/DevInfo.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/ApduMgrMass1BinaryFile.h"
#include "tokenh_lib/mass1/ApduMgrMass1Device.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"

namespace {

class FuzzContext : public ApduContext {
public:
    FuzzContext(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint32_t transmit(const unsigned char*, unsigned int*, unsigned char* answer, unsigned int* answerLength) override {
        if (m_pos >= m_size) return 0xFFFFFFFF;  // the key is gone
        size_t n = m_data[m_pos++];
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
    FuzzContext ctx(data + 1, size - 1);
    CApduMgrMass1App app;
    CApduMgrMass1PIN pins;
    switch (data[0] % 8) {
        case 0: {
            unsigned char c[40];
            _DATA_BLOB b{sizeof(c), c};
            CApduMgrMass1::GetChallenge(&ctx, 36, &b);
            if (b.length > 36) __builtin_trap();
            break;
        }
        case 1: {
            _YVK_TOKEN_INFO t;
            app.GetTokenInfo(&ctx, &t);
            break;
        }
        case 2: {
            char names[64];
            ULONG len = sizeof(names);
            app.EnumApp(&ctx, names, &len);
            break;
        }
        case 3: {
            Struct_DEVINFO info;
            CApduMgrMass1Device::GetDeviceInfo(&ctx, &info);
            break;
        }
        case 4: {
            std::vector<unsigned char> name;
            CApduMgrMass1::SelectFile(&ctx, 0x0100, name);
            break;
        }
        case 5: {
            CApduMgrMass1BinaryFile files;
            std::vector<unsigned char> out;
            files.LoadFile(&ctx, 0x0A01, out);
            break;
        }
        case 6: {
            std::vector<unsigned char> s;
            pins.GetPinState(&ctx, 1, s);
            pins.VerifyPIN(&ctx, 1, "123456", 6);
            break;
        }
        default:
            app.DeleteApp(&ctx, "Default");
            break;
    }
    return 0;
}
