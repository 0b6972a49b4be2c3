// Drives the block-mode engine with arbitrary sequences of Init, one-shot, Update and Final calls
// in all four modes, with arbitrary lengths, buffer sizes, IVs, widths and padding flags, over one
// shared DES algorithm object. Every call must stay inside its buffers whatever the state.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "algrithm/CipherCBC.h"
#include "algrithm/CipherCFB.h"
#include "algrithm/CipherECB.h"
#include "algrithm/CipherOFB.h"
#include "tokenh_lib/session/ObjectKeySymmDes.h"
#include "util/ByteReader.h"

namespace {

// Deriving from all four mode classes lets one object take any mix of calls, so state left by one
// mode meets the next call of another.
class FuzzSessionKey : public CCipherCBC, public CCipherECB, public CCipherCFB, public CCipherOFB {
public:
    FuzzSessionKey() {
        std::unique_ptr<ObjectKeySymmBase> des(new ObjectKeySymmDes());
        // The same 8-byte key on every run lets an input alone reproduce a crash.
        const BYTE key[8] = {1, 35, 69, 103, 137, 171, 205, 239};
        des->SetKey(key, sizeof(key));
        SetKeySymm(std::move(des));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSessionKey key;
    ByteReader r(data, size);
    uint8_t op = 0;
    int steps = 0;
    // Each step reads an op byte and then three parameter bytes; the cap of 64 steps bounds the
    // time one input can take.
    while (r.readU8(op) && steps++ < 64) {
        uint8_t a = 0, b = 0, c = 0;
        r.readU8(a);
        r.readU8(b);
        r.readU8(c);
        const ULONG inLen = a;
        std::vector<BYTE> in(inLen);
        // The buffer always has inLen bytes, but only what remains is copied; with a=10 and 4
        // bytes left, the call sees 4 input bytes and 6 zeros.
        r.readBytes(in.data(), std::min<size_t>(inLen, r.remaining()));
        // Bit 0x40 of c passes a null input and bit 0x80 a null output, so null handling is
        // reached in every mode.
        const BYTE* inPtr = (c & 0x40) ? nullptr : in.data();
        // outLen claims b bytes while the vector holds b+1, so b=0 still gives a non-null buffer.
        std::vector<BYTE> out(b + 1u);
        ULONG outLen = b;
        BYTE* outPtr = (c & 0x80) ? nullptr : out.data();
        // The low six bits less 8 give the IV length: c=0 gives -8 and c=0x3F gives 55, so
        // negative lengths reach Init, while the 64-byte IV covers any positive claim.
        const INT32 ivLen = static_cast<INT32>(c & 0x3F) - 8;  // -8 .. 55
        std::vector<BYTE> iv(64, 0x5A);
        const BYTE* ivPtr = (a & 1) ? iv.data() : nullptr;
        const ULONG width = b;
        // Bit 0 of c sets the pad flag and also feeds ivLen above.
        const ULONG pad = c & 1;
        const bool enc = (op & 0x20) == 0;
        ULONG rc = 1;
        // Bit 0x20 of op picks the direction and the low five bits the call: 0 to 15 run Init,
        // one-shot, Update and Final for ECB, CBC, CFB and OFB in turn; 16 runs the Multi calls;
        // 17 to 31 run padding.
        switch (op & 0x1F) {
        case 0: rc = enc ? key.ECB_EncryptInit(pad) : key.ECB_DecryptInit(pad); break;
        case 1:
            rc = enc ? key.ECB_Encrypt(inPtr, inLen, outPtr, &outLen) : key.ECB_Decrypt(inPtr, inLen, outPtr, &outLen);
            break;
        case 2:
            rc = enc ? key.ECB_EncryptUpdate(inPtr, inLen, outPtr, &outLen)
                     : key.ECB_DecryptUpdate(inPtr, inLen, outPtr, &outLen);
            break;
        case 3: rc = enc ? key.ECB_EncryptFinal(outPtr, &outLen) : key.ECB_DecryptFinal(outPtr, &outLen); break;
        case 4: rc = enc ? key.CBC_EncryptInit(ivPtr, ivLen, pad) : key.CBC_DecryptInit(ivPtr, ivLen, pad); break;
        case 5:
            rc = enc ? key.CBC_Encrypt(inPtr, inLen, outPtr, &outLen) : key.CBC_Decrypt(inPtr, inLen, outPtr, &outLen);
            break;
        case 6:
            rc = enc ? key.CBC_EncryptUpdate(inPtr, inLen, outPtr, &outLen)
                     : key.CBC_DecryptUpdate(inPtr, inLen, outPtr, &outLen);
            break;
        case 7: rc = enc ? key.CBC_EncryptFinal(outPtr, &outLen) : key.CBC_DecryptFinal(outPtr, &outLen); break;
        case 8:
            rc = enc ? key.CFB_EncryptInit(ivPtr, ivLen, width, static_cast<BYTE>(pad))
                     : key.CFB_DecryptInit(ivPtr, ivLen, width, static_cast<BYTE>(pad));
            break;
        case 9:
            rc = enc ? key.CFB_Encrypt(inPtr, inLen, outPtr, &outLen) : key.CFB_Decrypt(inPtr, inLen, outPtr, &outLen);
            break;
        case 10:
            rc = enc ? key.CFB_EncryptUpdate(inPtr, inLen, outPtr, &outLen)
                     : key.CFB_DecryptUpdate(inPtr, inLen, outPtr, &outLen);
            break;
        case 11: rc = enc ? key.CFB_EncryptFinal(outPtr, &outLen) : key.CFB_DecryptFinal(outPtr, &outLen); break;
        case 12:
            rc = enc ? key.OFB_EncryptInit(ivPtr, ivLen, width, static_cast<BYTE>(pad))
                     : key.OFB_DecryptInit(ivPtr, ivLen, width, static_cast<BYTE>(pad));
            break;
        case 13:
            rc = enc ? key.OFB_Encrypt(inPtr, inLen, outPtr, &outLen) : key.OFB_Decrypt(inPtr, inLen, outPtr, &outLen);
            break;
        case 14:
            rc = enc ? key.OFB_EncryptUpdate(inPtr, inLen, outPtr, &outLen)
                     : key.OFB_DecryptUpdate(inPtr, inLen, outPtr, &outLen);
            break;
        case 15: rc = enc ? key.OFB_EncryptFinal(outPtr, &outLen) : key.OFB_DecryptFinal(outPtr, &outLen); break;
        case 16: {
            std::vector<BYTE> v(in), o;
            // The encrypt side takes CFB and the decrypt side OFB; rc stays 1 here, so the bound
            // check after the switch skips this case.
            enc ? key.CFB_Encrypt_Multi(v, o) : key.OFB_Encrypt_Multi(v, o);
            break;
        }
        default: {
            std::vector<BYTE> v(in);
            // The unpadding result is ignored, since only memory safety is tested.
            enc ? key.Pkcs5Padding(v) : (void)key.Pkcs5UnPadding(v);
            break;
        }
        }
        // A call that succeeded never claims more than the buffer held.
        if (rc == 0 && outPtr && outLen > b) __builtin_trap();
    }
    return 0;
}
