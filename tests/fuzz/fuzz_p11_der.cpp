// The PKCS#11 side's decoders and certificate walker on arbitrary input; the certificate's
// modulus also into a buffer that may be too short for it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cryptapilib/p11_der.h"

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ULONG avail = static_cast<ULONG>(size);
    const BYTE* c = nullptr;
    ULONG cl = 0, tl = 0;
    using Dec = CK_RV (*)(const BYTE*, ULONG, const BYTE**, ULONG*, ULONG*);
    for (Dec d : {p11der::DecodeSequence, p11der::DecodeInteger, p11der::DecodeOctetString, p11der::PassBitString})
        if (d(data, avail, &c, &cl, &tl) == CKR_OK) Check(c >= data && tl <= avail && c + cl <= data + tl);

    CK_ATTRIBUTE* a[8] = {};
    if (ber_decode_RSAPrivateKey(data, avail, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7]) == CKR_OK) {
        for (CK_ATTRIBUTE* p : a) remove_leading_zeros(p);
        BYTE* out = nullptr;
        CK_ULONG outLen = 0, size2 = 0;
        Check(ber_encode_RSAPrivateKey(nullptr, &size2, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]) == CKR_OK);
        if (ber_encode_RSAPrivateKey(&out, &outLen, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]) == CKR_OK) {
            Check(outLen == size2);
            std::free(out);
        }
        for (CK_ATTRIBUTE* p : a) std::free(p);
    }

    BYTE* alg = nullptr;
    CK_ULONG algLen = 0;
    BYTE* key = nullptr;
    const BYTE* keyC = nullptr;
    ULONG keyLen = 0;
    ber_decode_PrivateKeyInfo(data, avail, &alg, &algLen, &key);
    if (p11der::DecodePrivateKeyInfo(data, avail, nullptr, nullptr, &keyC, &keyLen) == CKR_OK)
        Check(keyC >= data && keyC + keyLen <= data + size);

    static BYTE buf[1024];
    for (ULONG type : {0u, 2u, 4u, 1u}) {
        ULONG len = sizeof(buf);
        if (cert_x509_get_param(data, avail, type, buf, &len) == 1) Check(len <= sizeof(buf) && len <= size);
    }
    // The modulus into a buffer of the input's first byte's length, at most the whole buffer.
    ULONG len = size ? data[0] : 0;
    if (cert_x509_get_modulus(data, avail, buf, &len) == 1) Check(len <= (size ? data[0] : 0u) && len <= size);
    return 0;
}
