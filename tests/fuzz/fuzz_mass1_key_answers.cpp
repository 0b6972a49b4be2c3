// The Mass1 RSA and SM2 commands against a key whose answers come from the fuzzer: each exchange
// takes the next answer from the input (a length byte, then that many bytes, status word
// included). The import of a private key takes its blob from the input first (its size and
// algorithm set to the key's), then the answers. Any result is fine except a crash, an overrun,
// or a record written past the room its caller gave.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_scripted_answers.h"
#include "tokenh_lib/mass1/ApduMgrMass1ECC.h"
#include "tokenh_lib/mass1/ApduMgrMass1RSA.h"

namespace {

// A cipher blob with room for `c2` bytes of C2 and a guard after it.
struct CipherWithGuard {
    explicit CipherWithGuard(size_t c2) : room(c2), bytes(sizeof(Struct_ECCCIPHERBLOB) + c2 + 16, 0xA5) {}
    Struct_ECCCIPHERBLOB* get() { return reinterpret_cast<Struct_ECCCIPHERBLOB*>(bytes.data()); }
    void Check() const {
        for (size_t i = sizeof(Struct_ECCCIPHERBLOB) + room; i < bytes.size(); ++i)
            if (bytes[i] != 0xA5) __builtin_trap();
    }
    size_t room;
    std::vector<unsigned char> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzContext ctx(data + 1, size - 1);
    const ULONG bits = (data[0] & 0x80) ? 2048 : 1024;
    switch (data[0] % 11) {
    case 0: {
        Struct_RSAPRIVATEKEYBLOB prv;
        CApduMgrMass1RSA::RSA_TMP_ExportPrv(&ctx, bits, &prv);
        break;
    }
    case 1: {
        Struct_RSAPUBLICKEYBLOB pub;
        CApduMgrMass1RSA::RSAGenerateKey(&ctx, bits, 0x1102, &pub);
        CApduMgrMass1RSA::ExportPub(&ctx, 0x1102, bits, &pub);
        break;
    }
    case 2: {
        std::vector<unsigned char> in(bits / 8, 0x01);
        unsigned char out[256];
        ULONG len = sizeof(out);
        if (CApduMgrMass1RSA::RSA_Decrypt(&ctx, bits, 0x1102, in.data(), static_cast<ULONG>(in.size()), out, &len) ==
                0 &&
            len > sizeof(out))
            __builtin_trap();
        CApduMgrMass1RSA::RSA_Verify(&ctx, bits, 0x1102, in.data(), 20, in.data(), static_cast<ULONG>(in.size()));
        break;
    }
    case 3: {
        Struct_ECCPUBLICKEYBLOB pub;
        Struct_ECCPRIVATEKEYBLOB prv;
        CApduMgrMass1ECC::GenerateKeyPair(&ctx, 0, 256, &pub);
        CApduMgrMass1ECC::ExportPrv(&ctx, 0, 256, &prv);
        CApduMgrMass1ECC::ExportPub(&ctx, 0x1101, 256, &pub);
        break;
    }
    case 4: {
        const unsigned char plain[24] = {1};
        CipherWithGuard c(sizeof(plain));
        CApduMgrMass1ECC::ECC_Encrypt(&ctx, 0, plain, sizeof(plain), c.get());
        c.Check();
        break;
    }
    case 5: {
        CipherWithGuard c(32);
        c.get()->CipherLen = 32;
        unsigned char out[32];
        ULONG len = sizeof(out);
        CApduMgrMass1ECC::ECC_Decrypt(&ctx, 0x1101, c.get(), out, &len);
        break;
    }
    case 6: {
        std::vector<unsigned char> storage(sizeof(SKF_ENVELOPEDKEYBLOB) + 16, 0);
        auto* env = reinterpret_cast<SKF_ENVELOPEDKEYBLOB*>(storage.data());
        env->ulSymmAlgID = 0x00000401;
        env->ulBits = size > 2 ? data[1] * 4u : 256u;
        env->ECCCipherBlob.CipherLen = 16;
        Struct_ECCPRIVATEKEYBLOB prv{};
        CApduMgrMass1ECC::ECC_DigitalReEnvelope(&ctx, 0x1101, env, &prv);
        break;
    }
    case 7: {
        Struct_ECCPUBLICKEYBLOB p{};
        Struct_ECCPRIVATEKEYBLOB d{};
        p.BitLen = d.BitLen = 256;
        const unsigned char id[16] = {'1'};
        std::vector<unsigned char> out;
        CApduMgrMass1ECC::ECC_KeyExchange(&ctx, 1, 0x1101, &p, &p, &d, id, 16, &p, &p, id, 16, out);
        break;
    }
    case 9: {
        // A pair made in the key's working slot, its public key read back.
        Struct_RSAPUBLICKEYBLOB pub;
        CApduMgrMass1RSA::GenerateKeyPair(&ctx, 0, bits, &pub);
        break;
    }
    case 10: {
        // A private key of the input's, checked before it goes into a key file.
        Struct_RSAPRIVATEKEYBLOB prv;
        std::memset(&prv, 0, sizeof(prv));
        const size_t n = std::min(sizeof(prv), size - 1);
        std::memcpy(&prv, data + 1, n);
        prv.AlgID = 0x00010000;
        prv.BitLen = bits;
        FuzzContext answers(data + 1 + n, size - 1 - n);
        CApduMgrMass1RSA::ImportPrv(&answers, 0x1102, &prv);
        break;
    }
    default: {
        std::vector<unsigned char> wrapped(bits / 8, 0x02), out;
        const unsigned char enc[32] = {3};
        CApduMgrMass1RSA::RSA_DigitalReEnvelope(&ctx, 0x00000401, bits, 0x1102, wrapped.data(),
                                                static_cast<ULONG>(wrapped.size()), enc, sizeof(enc), out);
        break;
    }
    }
    return 0;
}
