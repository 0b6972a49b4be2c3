// The Mass1 command layer against a key whose answers come from the fuzzer: each exchange takes
// the next answer from the input (a length byte, then that many bytes). Any result is fine
// except a crash, an overrun or a challenge reported longer than asked for.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_scripted_answers.h"
#include "tokenh_lib/device/DevInfo.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/ApduMgrMass1BinaryFile.h"
#include "tokenh_lib/mass1/ApduMgrMass1Device.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"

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
        // The PIN commands, by the selector's higher bits: each reads the answers to its challenge
        // and to its command.
        unsigned char oldPin[] = "123456", newPin[] = "654321", unblockKey[16] = {1, 2, 3, 4, 5, 6, 7, 8};
        _DATA_BLOB oldBlob{6, oldPin}, newBlob{6, newPin}, keyBlob{sizeof(unblockKey), unblockKey};
        CApduMgrMass1PIN100 plain;
        switch ((data[0] / 8) % 6) {
        case 0: {
            std::vector<unsigned char> s;
            pins.GetPinState(&ctx, 1, s);
            pins.VerifyPIN(&ctx, 1, "123456", 6);
            break;
        }
        case 1: pins.PinChange(&ctx, data[0] & 0x40 ? 0 : 1, &oldBlob, &newBlob); break;
        case 2: pins.PinReload(&ctx, 1, &oldBlob, &newBlob); break;
        case 3: pins.PinUnlock(&ctx, 1, &keyBlob, &newBlob); break;
        case 4: plain.VerifyPIN(&ctx, 0, "123456", 6); break;
        default: pins.ClearStatus(&ctx); break;
        }
        break;
    }
    default: app.DeleteApp(&ctx, "Default"); break;
    }
    return 0;
}
