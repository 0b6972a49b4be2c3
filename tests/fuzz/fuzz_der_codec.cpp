// The general DER decoders, the vector wrappers and the small ASN.1 classes on arbitrary input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/asn1_encode.h"

namespace {

using Dec = int (*)(const BYTE*, ULONG, const BYTE**, ULONG*, ULONG*);

// Failing with abort rather than returning makes every broken rule below stop the run, so the
// fuzzer records the input.
void Check(bool ok) {
    if (!ok) std::abort();
}

// Encoding must be stable. Set reads the input and Get encodes the result. The encoding is then
// read back and encoded again, and both encodings must be byte-equal. A rejected input or a failed
// first Get ends the check quietly. Any later failure aborts.
template <class T>
void RoundTrip(const uint8_t* data, size_t size) {
    T obj;
    int consumed = 0;
    if (obj.Set(data, static_cast<int>(size), consumed) != 0) return;
    // Any accepted object has used at least one byte and no more than it was given.
    Check(consumed > 0 && static_cast<size_t>(consumed) <= size);
    std::vector<BYTE> once;
    if (obj.Get(once) != 0) return;
    T again;
    Check(again.Set(once.data(), static_cast<int>(once.size())) == 0);
    std::vector<BYTE> twice;
    Check(again.Get(twice) == 0);
    Check(once == twice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Dec decoders[] = {
        ber_decode_BOOLEAN, ber_decode_INTEGER,    pass_bit_string,        ber_decode_OCTET_STRING,
        ber_decode_OCET,    ber_decode_OID,        ber_decode_UTF8_STRING, ber_decode_PRINTABLE_STRING,
        ber_decode_UTCTime, ber_decode_BMP_STRING, ber_decode_SEQUENCE,    ber_decode_SET};
    const ULONG avail = static_cast<ULONG>(size);
    // Each decoder reads the whole input. On success the content must start inside it and end
    // exactly at the total length. For example, bytes 04 02 AA BB give c = data + 2, cl = 2 and tl
    // = 4.
    for (Dec d : decoders) {
        const BYTE* c = nullptr;
        ULONG cl = 0, tl = 0;
        if (d(data, avail, &c, &cl, &tl) == 0) Check(c >= data && tl <= avail && c + cl == data + tl);
    }
    int n = -1;
    const BYTE* c = nullptr;
    ULONG cl = 0, tl = 0;
    // Any context tag accepted here must carry a number from 0 to 15 and lie within the input.
    if (ber_decode_CONTEXT(&n, data, avail, &c, &cl, &tl) == 0) Check(n >= 0 && n <= 15 && tl <= avail);

    std::vector<BYTE> out;
    // These results go unchecked: the calls only need to stay in bounds. The same out vector
    // serves all three.
    CAsn1Decode::Asn1DecodeSequence(out, data, static_cast<int>(size));
    CAsn1Decode::Asn1DecodeBitString(out, data, static_cast<int>(size));
    // n holds whatever ber_decode_CONTEXT left in it, starting from -1.
    CAsn1Decode::Asn1DecodeCtx(n, out, data, static_cast<int>(size));

    RoundTrip<CAsn1AlgorithmIdentifier>(data, size);
    RoundTrip<CAsn1DigestInfo>(data, size);
    RoundTrip<CAsn1RSAPublicKey>(data, size);
    RoundTrip<CAsn1RDNSequence>(data, size);
    RoundTrip<CAsn1Extensions>(data, size);
    RoundTrip<CAsn1OCTETString>(data, size);

    CAsn1UTCTime t;
    // ToTime's result is discarded: only the conversion of an accepted time is exercised.
    if (t.Set(data, static_cast<int>(size)) == 0) (void)t.ToTime();
    CAsn1Integer i;
    // The check only requires any accepted integer to report at least -1.
    if (i.Set(data, static_cast<int>(size)) == 0) Check(i.GetInteger() >= -1);
    return 0;
}
