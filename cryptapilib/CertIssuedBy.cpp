/*
 * Decides whether a certificate was signed with PKCS#1 v1.5 by a certificate authority's RSA key.
 * Check takes the authority's key through Export, compares the two names, and finds the signature
 * algorithm in kAlgorithms through AlgorithmOf. It runs the public RSA operation on the signature.
 * It then builds the block it expects from a DigestInfo over the to-be-signed octets as read,
 * using DigestOf and pkcs1::Pad, and compares the two blocks whole.
 */
#include "cryptapilib/CertIssuedBy.h"

#include <cstring>
#include <vector>

#include "algrithm/Pkcs1Format.h"
#include "algrithm/RSASoft.h"
#include "algrithm/sha1.h"
#include "algrithm/sha2.h"

namespace {

enum class Digest { Sha1, Sha256, Sha384, Sha512 };

// One row per accepted signature algorithm, pairing its identifier with the digest identifier
// written into the rebuilt DigestInfo.
struct SignatureAlgorithm {
    const char* signatureOid;  // content octets of the sha*WithRSAEncryption identifier
    size_t signatureOidLen;
    const char* digestOid;  // content octets of the digest's identifier
    size_t digestOidLen;
    Digest digest;
};

// Gives pointer and length without the literal's terminating NUL, which sizeof counts: five
// escaped bytes have sizeof 6, so the length is 5.
#define OID(text) text, sizeof(text) - 1
const SignatureAlgorithm kAlgorithms[] = {
    {OID("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x05"), OID("\x2B\x0E\x03\x02\x1A"), Digest::Sha1},
    {OID("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B"), OID("\x60\x86\x48\x01\x65\x03\x04\x02\x01"), Digest::Sha256},
    {OID("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0C"), OID("\x60\x86\x48\x01\x65\x03\x04\x02\x02"), Digest::Sha384},
    {OID("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0D"), OID("\x60\x86\x48\x01\x65\x03\x04\x02\x03"), Digest::Sha512},
};
#undef OID

// A match needs equal length and equal bytes; any non-empty parameters refuse the algorithm.
const SignatureAlgorithm* AlgorithmOf(const CAsn1AlgorithmIdentifier& id) {
    if (!id.parameters.IsEmpty()) return nullptr;  // only NULL or absent parameters
    const std::vector<BYTE>& oid = id.algorithm.Data();
    for (const SignatureAlgorithm& a : kAlgorithms)
        if (oid.size() == a.signatureOidLen && std::memcmp(oid.data(), a.signatureOid, oid.size()) == 0) return &a;
    return nullptr;
}

// Returns the digest of the chosen function, whose length depends on the case: 20 bytes for SHA-1
// and the library's digest length for the others.
std::vector<BYTE> DigestOf(Digest d, const std::vector<BYTE>& data) {
    std::vector<BYTE> out;
    switch (d) {
    case Digest::Sha1: {
        tagSHA_CTX ctx;
        A_SHAInit(&ctx);
        // A_SHAUpdate takes at most 4 GiB at once; a certificate is far smaller.
        A_SHAUpdate(&ctx, data.data(), static_cast<unsigned int>(data.size()));
        unsigned int words[5];
        A_SHAFinal(&ctx, words);
        out.resize(20);
        std::memcpy(out.data(), words, 20);
        break;
    }
    case Digest::Sha256: {
        SHA256_CTX ctx;
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, data.data(), data.size());
        out.resize(SHA256_DIGEST_LENGTH);
        SHA256_Final(out.data(), &ctx);
        break;
    }
    case Digest::Sha384: {
        SHA384_CTX ctx;
        SHA384_Init(&ctx);
        SHA384_Update(&ctx, data.data(), data.size());
        out.resize(SHA384_DIGEST_LENGTH);
        SHA384_Final(out.data(), &ctx);
        break;
    }
    case Digest::Sha512: {
        SHA512_CTX ctx;
        SHA512_Init(&ctx);
        SHA512_Update(&ctx, data.data(), data.size());
        out.resize(SHA512_DIGEST_LENGTH);
        SHA512_Final(out.data(), &ctx);
        break;
    }
    }
    return out;
}

}  // namespace

int CCertIssuedBy::Check(const CAsn1CertX509& cert, const CAsn1CertX509& authority, bool& issued) {
    issued = false;
    Struct_RSAPUBLICKEYBLOB key;
    if (authority.Export(key) != 0) return static_cast<int>(0xFFFFFFFF);
    // Key length in bytes: BitLen 2048 gives k = 256. Export refuses moduli over 256 octets, so k
    // never exceeds the blob's modulus.
    const size_t k = key.BitLen / 8;

    std::vector<BYTE> issuer, subject;
    // Names are compared as DER octets, byte for byte; a name that fails to encode also leaves
    // issued false.
    if (cert.GetIssuer(issuer) != 0 || authority.GetSubject(subject) != 0 || issuer != subject) return 0;

    // The inner signature algorithm must equal the outer one and carry no parameters, so the
    // signer cannot be given a different algorithm than the one checked.
    const SignatureAlgorithm* alg = AlgorithmOf(cert.signatureAlgorithm);
    if (alg == nullptr || cert.tbsCertificate.signature.algorithm != cert.signatureAlgorithm.algorithm ||
        !cert.tbsCertificate.signature.parameters.IsEmpty())
        return 0;

    // BIT STRING content: the unused-bits octet (0), then the signature of exactly k bytes.
    const std::vector<BYTE>& bits = cert.signatureValue.Data();
    if (bits.size() != k + 1 || bits[0] != 0) return 0;
    // A signature value not below the modulus is out of range, hence no signature of that key
    // (PKCS#1 signature verification); the public operation would refuse it.
    const BYTE* modulus = key.Modulus + sizeof(key.Modulus) - k;
    if (std::memcmp(bits.data() + 1, modulus, k) >= 0) return 0;
    std::vector<BYTE> block;
    const ULONG rc = CRSASoft::RSA_Encrypt(&key, bits.data() + 1, static_cast<int>(k), block);
    // A failing RSA computation returns its own code, with issued still false.
    if (rc != 0) return static_cast<int>(rc);

    // The to-be-signed octets exactly as read, not a re-encoding of the parsed fields.
    const std::vector<BYTE>& tbs = cert.tbsCertificate.ReadOctets();
    // Empty for a certificate that was built here rather than read, which counts as not issued.
    if (tbs.empty()) return 0;
    CAsn1DigestInfo digestInfo;
    digestInfo.digestAlgorithm.algorithm.SetData(reinterpret_cast<const BYTE*>(alg->digestOid),
                                                 static_cast<int>(alg->digestOidLen));
    const std::vector<BYTE> digest = DigestOf(alg->digest, tbs);
    digestInfo.digest.SetData(digest.data(), static_cast<int>(digest.size()));
    std::vector<BYTE> encoded;
    if (digestInfo.Get(encoded) != 0) return 0;

    std::vector<BYTE> expected(k);
    if (pkcs1::Pad(1, encoded.data(), encoded.size(), expected.data(), k, pkcs1::kNoMinPadding) !=
        pkcs1::PadResult::kOk)
        return 0;
    // The whole block must match, leading 00 01 and padding included, so nothing can follow the
    // DigestInfo.
    issued = block == expected;
    return 0;
}
