// CAsn1P7::SetP7 on arbitrary input; whatever it cuts out is put together again by GetP7 and
// cut out again into the same pieces.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cryptapilib/pkcs7/Asn1P7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    CAsn1P7 p7;
    if (p7.SetP7(data, static_cast<int>(size)) != 0) return 0;
    for (unsigned flags = 0; flags < 8; ++flags) {
        ULONG len = 0;
        if (p7.GetP7(nullptr, &len, flags) != 0) return 0;
        std::vector<BYTE> buf(len);
        if (p7.GetP7(buf.data(), &len, flags) != 0 || len != buf.size()) __builtin_trap();
    }
    std::vector<BYTE> built;
    if (p7.GetP7(built, CAsn1P7::P7_WITH_DATA | CAsn1P7::P7_WITH_CERT) != 0) return 0;
    CAsn1P7 again;
    if (again.SetP7(built.data(), static_cast<int>(built.size())) != 0) __builtin_trap();
    if (again.m_oid0 != p7.m_oid0 || again.m_data != p7.m_data || again.m_cert != p7.m_cert ||
        again.m_issuer1 != p7.m_issuer1 || again.m_serial != p7.m_serial || again.m_oid1 != p7.m_oid1 ||
        again.m_oid2 != p7.m_oid2 || again.m_signature1 != p7.m_signature1)
        __builtin_trap();
    return 0;
}
