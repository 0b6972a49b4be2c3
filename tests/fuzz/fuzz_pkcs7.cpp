// The PKCS#7 parsers on arbitrary input: no crash, no over-read, and a stable re-encoding.
#include <cstddef>
#include <cstdint>

#include "cryptapilib/pkcs7/Asn1P7SignedAndEnvelopedData.h"
#include "fuzz_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 1 << 20 bytes (1 MiB) are skipped, which also keeps the int casts of size below
    // in range.
    if (size > 1 << 20) return 0;
    {
        // Each type parses the same bytes in its own block, so one parse leaves nothing behind for
        // the next.
        CAsn1P7SignedData o;
        ParseAndRoundTrip(data, size, o);
    }
    {
        CAsn1P7EnvelopedData o;
        ParseAndRoundTrip(data, size, o);
    }
    {
        CAsn1P7SignedAndEnvelopedData o;
        ParseAndRoundTrip(data, size, o);
    }
    {
        CAsn1ContentInfo o;
        ParseAndRoundTrip(data, size, o);
    }
    {
        CAsn1SignedData o;
        ParseAndRoundTrip(data, size, o);
    }
    {
        CAsn1EnvelopedData o;
        ParseAndRoundTrip(data, size, o);
    }
    {
        CAsn1SignedAndEnvelopedData o;
        ParseAndRoundTrip(data, size, o);
    }
    {
        CAsn1SignerInfo o;
        ParseAndRoundTrip(data, size, o);
    }
    {
        CAsn1RecipientInfo o;
        ParseAndRoundTrip(data, size, o);
    }
    {
        // A second parse into the same object starts from empty.
        CAsn1P7SignedData o;
        // Only when both parses into o succeed is its encoding compared with that of an object
        // parsed once; a difference means the first parse left state behind.
        if (o.Set(data, static_cast<int>(size)) == 0 && o.Set(data, static_cast<int>(size)) == 0) {
            CAsn1P7SignedData fresh;
            fresh.Set(data, static_cast<int>(size));
            std::vector<BYTE> a, b;
            o.Get(a);
            fresh.Get(b);
            if (a != b) __builtin_trap();
        }
    }
    return 0;
}
