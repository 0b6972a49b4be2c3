// The PKCS#8 PrivateKeyInfo and PKCS#1 RSAPrivateKey parsers on arbitrary input.
#include <cstddef>
#include <cstdint>

#include "cryptapilib/pkcs8/Asn1P8PrivateKeyInfo.h"
#include "fuzz_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    CAsn1P8PrivateKeyInfo info;
    // ParseAndRoundTrip returns true only when Set accepted the input, so only then are the
    // privateKey octets parsed as an RSAPrivateKey.
    if (ParseAndRoundTrip(data, size, info)) {
        const auto& key = info.m_privateKey.Data();
        CAsn1RSAPrivateKey rsa;
        ParseAndRoundTrip(key.data(), key.size(), rsa);
    }
    // The raw input is also tried as an RSAPrivateKey directly.
    CAsn1RSAPrivateKey rsa;
    ParseAndRoundTrip(data, size, rsa);
    return 0;
}
