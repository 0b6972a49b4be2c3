// The Crypt_ functions that take messages or certificates from outside, on a context opened on a
// .PFX token made once with the openssl command: PKCS#7 signed and enveloped messages to verify
// and open, signatures with the signer's certificate, a recipient's certificate to envelope for,
// and the symmetric ciphers with a caller's key and IV text. The first byte chooses the function;
// the inputs follow, each with a two-byte length. Any result is fine except a crash, an overrun,
// or a success whose output outgrows its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "include/cryptapi.h"
#include "run_folder.h"

namespace {

constexpr char kPin[] = "fuzz-pin-1234";

using Reader = FuzzInput;

const unsigned char* Ptr(const std::vector<uint8_t>& v) {
    static const unsigned char nothing = 0;
    return v.empty() ? &nothing : v.data();
}
uint32_t Len(const std::vector<uint8_t>& v) { return static_cast<uint32_t>(v.size()); }

// A context on a .PFX token with the PIN verified, made once.
void* OpenContext() {
    const std::string d = fuzzrun::FilesFolder(), q = " >/dev/null 2>&1";
    const std::string pfx = d + "/token.pfx";
    if (std::system(("openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=fuzz -days 30 -keyout " + d + "/k.pem -out " +
                     d + "/c.pem" + q)
                        .c_str()) != 0 ||
        std::system(("openssl pkcs12 -export -inkey " + d + "/k.pem -in " + d + "/c.pem -out " + pfx +
                     " -passout pass:" + kPin + " -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1" +
                     " -noiter -nomaciter" + q)
                        .c_str()) != 0)
        std::abort();
    static void* h = nullptr;
    if (Crypt_OpenDevice(&h, pfx.c_str(), "", 0, 0) != 0 || Crypt_Login(h, kPin) != 0) std::abort();
    // At exit the context closes, so that what remains is a leak.
    std::atexit([] { Crypt_CloseDevice(h); });
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static void* h = OpenContext();
    Reader in(data, size);
    const uint8_t op = in.Byte();
    std::vector<uint8_t> out(4096);
    uint32_t outLen = Len(out);
    switch (op % 6) {
    case 0: {
        const uint32_t flags = in.U32();
        const std::vector<uint8_t> signedData = in.Field(), content = in.Field(), cert = in.Field();
        Crypt_VerifySignedData(h, Ptr(signedData), Len(signedData), flags, Ptr(content), Len(content), Ptr(cert),
                               Len(cert));
        break;
    }
    case 1: {
        const std::vector<uint8_t> enveloped = in.Field(), enced = in.Field(), cert = in.Field();
        if (Crypt_VerifyEnvelopedData(h, Ptr(enveloped), Len(enveloped), Ptr(enced), Len(enced), Ptr(cert), Len(cert),
                                      out.data(), &outLen) == 0 &&
            outLen > out.size())
            std::abort();
        break;
    }
    case 2: {
        const uint32_t alg = in.U32(), keySpec = in.U32();
        const std::vector<uint8_t> content = in.Field(), signature = in.Field(), cert = in.Field();
        Crypt_VerifySign(h, Ptr(content), Len(content), alg, keySpec, Ptr(signature), Len(signature), Ptr(cert),
                         Len(cert));
        break;
    }
    case 3: {
        const uint32_t encAlg = in.U32(), signAlg = in.U32(), flags = in.U32();
        const std::vector<uint8_t> content = in.Field(), cert = in.Field();
        const DATE_TIME when = {2024, 1, 2, 3, 4, 5};
        if (Crypt_EnvelopData(h, Ptr(content), Len(content), encAlg, Ptr(cert), Len(cert), signAlg, &when, flags,
                              out.data(), &outLen) == 0 &&
            outLen > out.size())
            std::abort();
        break;
    }
    case 4: {
        const uint32_t alg = in.U32();
        std::vector<uint8_t> key = in.Field();
        key.resize(32);  // the key length of any algorithm, as a caller passes it
        const std::vector<uint8_t> input = in.Field();
        std::vector<uint8_t> iv = in.Field();
        iv.push_back(0);
        const char* ivText = (op & 0x10) ? nullptr : reinterpret_cast<const char*>(iv.data());
        const int rc = (op & 0x08)
                           ? Crypt_Decrypt(h, alg, key.data(), Ptr(input), Len(input), out.data(), &outLen, ivText)
                           : Crypt_Encrypt(h, alg, key.data(), Ptr(input), Len(input), out.data(), &outLen, ivText);
        if (rc == 0 && outLen > out.size()) std::abort();
        break;
    }
    default: {
        const uint32_t alg = in.U32();
        const std::vector<uint8_t> content = in.Field();
        if (Crypt_Hash(h, Ptr(content), Len(content), alg, out.data(), &outLen) == 0 && outLen > out.size())
            std::abort();
        outLen = Len(out);
        if (Crypt_Sign(h, Ptr(content), Len(content), alg, 2, out.data(), &outLen) == 0 && outLen > out.size())
            std::abort();
        break;
    }
    }
    return 0;
}
