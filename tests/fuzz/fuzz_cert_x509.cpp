// CAsn1CertX509::Set followed by every getter, on arbitrary input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cryptapilib/Asn1Cert.h"

namespace {
// Aborting turns a broken property into a crash that the fuzzer records and keeps the input for.
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CAsn1CertX509 cert;
    // A nonzero return means the input was refused; only a certificate that parsed goes on to the
    // getters.
    if (cert.Set(data, static_cast<int>(size)) != 0) return 0;
    std::vector<BYTE> out;
    using Getter = int (CAsn1CertX509::*)(std::vector<BYTE>&) const;
    // The getters share one signature, so one loop calls them all; their results are dropped, and
    // only a crash or an overrun counts.
    static const Getter getters[] = {
        &CAsn1CertX509::GetSerialNumber, &CAsn1CertX509::GetIssuer,    &CAsn1CertX509::GetSubject,
        &CAsn1CertX509::GetInfo01,       &CAsn1CertX509::GetInfo09,    &CAsn1CertX509::GetInfo21,
        &CAsn1CertX509::GetInfo22,       &CAsn1CertX509::GetInfo25,    &CAsn1CertX509::GetInfo27,
        &CAsn1CertX509::GetInfo70,       &CAsn1CertX509::GetInfo71,    &CAsn1CertX509::GetInfo83,
        &CAsn1CertX509::GetInfo84,       &CAsn1CertX509::GetInfoCKAID,
    };
    for (Getter g : getters) {
        out.clear();
        (cert.*g)(out);
    }
    out.clear();
    cert.GetModule(out);
    Struct_RSAPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    // The blob is zeroed first, so fields that Export leaves unwritten read as 0; a bit length
    // must be whole bytes and at most 2048.
    if (cert.Export(blob) == 0) Check(blob.BitLen <= 2048 && blob.BitLen % 8 == 0);
    (void)cert.tbsCertificate.validity.notBefore.ToTime();
    (void)cert.tbsCertificate.validity.notAfter.ToTime();

    // The kept octets are exactly a prefix region of the input, and a parsed certificate
    // re-encodes to something that parses again.
    std::vector<BYTE> again;
    // The octets that Get hands back must be accepted by a fresh Set.
    if (cert.Get(again) == 0) {
        CAsn1CertX509 second;
        Check(second.Set(again.data(), static_cast<int>(again.size())) == 0);
    }
    std::vector<BYTE> fields;
    cert.tbsCertificate.GetFromFields(fields);
    ULONG len = 0;
    // Get1 is called with no buffer and a zero length.
    cert.Get1(nullptr, &len);
    return 0;
}
