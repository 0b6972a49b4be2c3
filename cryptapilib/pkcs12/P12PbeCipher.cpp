/*
 * Deciphers PKCS#12 PBE content and checks the file MAC, both with keys derived from the PIN by
 * CAsn1P12Util. P12PbeDecrypt picks the cipher from kSchemes by the algorithm OID, derives a key
 * and an IV from the same salt and iteration count, runs CBC through libtomcrypt and strips the
 * padding. P12CheckMac takes the authSafe octets from P12DataContent, derives a 20-octet MAC key
 * and compares the HMAC-SHA1 with the stored digest. On failure the deciphered buffer is emptied,
 * and derived keys are wiped on every path.
 */
#include "cryptapilib/pkcs12/P12PbeCipher.h"

#include <tomcrypt.h>

#include <cstring>

#include "cryptapilib/pkcs12/Asn1P12Util.h"

using namespace asn1der;

namespace {

// One supported scheme: its OID, the libtomcrypt cipher and the number of key octets derived for
// it.
struct Scheme {
    const char* oid;
    const ltc_cipher_descriptor* cipher;
    int keyLen;
};

const Scheme kSchemes[] = {
    {asn1oid::kPbeSha1TripleDesCbc, &des3_desc, 24},
    {asn1oid::kPbeSha1Rc2_128Cbc, &rc2_desc, 16},
    {asn1oid::kPbeSha1Rc2_40Cbc, &rc2_desc, 5},
};

constexpr size_t kBlockLen = 8;

// An absent count means one iteration; a negative count or one above kMaxIterations gives -1,
// which both callers turn into P12_ERR_ITERATIONS.
int IterationCount(const CAsn1Integer& value) {
    if (value.IsEmpty()) return 1;
    int n = value.GetInteger();
    if (n < 0 || n > CAsn1P12Util::kMaxIterations) return -1;
    return n;
}

}  // namespace

int P12PbeDecrypt(const CAsn1P12encryptAlrogithm& alg, const char* pin, int pinLen, const BYTE* in, size_t len,
                  SecureBytes& out) {
    out.clear();
    const Scheme* scheme = nullptr;
    for (const auto& s : kSchemes)
        if (alg.m_algorithm == CAsn1ObjectIdentifier(s.oid)) scheme = &s;
    if (!scheme) return P12_ERR_UNSUPPORTED;
    const int iterations = IterationCount(alg.m_parameters.m_iterations);
    if (iterations < 0) return P12_ERR_ITERATIONS;
    // With len a nonzero multiple of 8, out holds at least one full block, so the padding check
    // below stays within it.
    if (len == 0 || len % kBlockLen != 0 || len > 0x7FFFFFFF || (len && !in)) return P12_ERR_DECRYPT;

    const auto& salt = alg.m_parameters.m_salt.Data();
    std::vector<unsigned char> key, iv;
    // Key and IV come from two derivations over the same salt and count, told apart only by the
    // purpose bytes ID_KEY and ID_IV; the IV is one 8-octet block.
    bool ok = CAsn1P12Util::DeriveKeyAsc(salt.data(), static_cast<int>(salt.size()), iterations, pin, pinLen,
                                         CAsn1P12Util::ID_KEY, scheme->keyLen, key) &&
              CAsn1P12Util::DeriveKeyAsc(salt.data(), static_cast<int>(salt.size()), iterations, pin, pinLen,
                                         CAsn1P12Util::ID_IV, static_cast<int>(kBlockLen), iv);
    int rc = ok ? P12_OK : P12_ERR_ITERATIONS;
    if (rc == P12_OK) {
        // A negative index means the cipher could not be registered; 0 as the round count asks for
        // the cipher's default.
        int idx = register_cipher(scheme->cipher);
        symmetric_CBC cbc;
        out.resize(len);
        // RC2 of a 5- or 16-octet key runs with as many effective key bits as the key has.
        if (idx < 0 || cbc_start(idx, iv.data(), key.data(), scheme->keyLen, 0, &cbc) != CRYPT_OK) {
            rc = P12_ERR_DECRYPT;
        } else {
            if (cbc_decrypt(in, out.data(), static_cast<unsigned long>(len), &cbc) != CRYPT_OK) rc = P12_ERR_DECRYPT;
            cbc_done(&cbc);
        }
        // The CBC state holds the expanded key, so it is wiped whether or not the decryption
        // worked.
        SecureWipe(&cbc, sizeof cbc);
    }
    if (rc == P12_OK) {
        // PKCS#5 padding: 1 to 8 octets, each holding the pad length.
        const BYTE pad = out[len - 1];
        // Every one of the last 8 octets is inspected whatever pad is, mismatches being OR-ed into
        // bad: pad 3 requires the last 3 octets to be 03, leaves the 5 before unchecked, and out
        // then shrinks by 3.
        BYTE bad = static_cast<BYTE>(pad == 0 || pad > kBlockLen);
        for (size_t i = 0; i < kBlockLen; ++i) {
            const BYTE inPad = static_cast<BYTE>(i < pad);
            bad |= static_cast<BYTE>(inPad & (out[len - 1 - i] != pad));
        }
        if (bad)
            rc = P12_ERR_DECRYPT;
        else
            out.resize(len - pad);
    }
    if (rc != P12_OK) out.clear();
    SecureWipe(key.data(), key.size());
    SecureWipe(iv.data(), iv.size());
    return rc;
}

int P12DataContent(const CAsn1ContentInfo& info, std::vector<BYTE>& out) {
    // Only a ContentInfo of type data holds its content as one OCTET STRING; the octets of any
    // other type are no safe contents, and a MAC over them protects nothing this reader uses.
    static const CAsn1ObjectIdentifier kData(asn1oid::kPkcs7Data);
    if (!(info.m_contentType == kData)) return P12_ERR_UNSUPPORTED;
    // The content under tag number 0 is parsed as one OCTET STRING, and only that string's content
    // is copied to out.
    auto it = info.m_content.find(0);
    if (it == info.m_content.end()) return P12_ERR_UNSUPPORTED;
    CAsn1OCTETString octets;
    int consumed = 0;
    int rc = octets.Set(it->second.data(), static_cast<int>(it->second.size()), consumed);
    if (rc != DER_OK) return rc;
    octets.GetData(out);
    return P12_OK;
}

int P12CheckMac(const CAsn1P12& pfx, const char* pin, int pinLen) {
    const CAsn1ObjectIdentifier kSha1("\x2B\x0E\x03\x02\x1A");  // 1.3.14.3.2.26
    const CAsn1MacData& mac = pfx.m_macData;
    // Only SHA-1 MACs are checked, and the iteration count is bounded before the derivation runs.
    if (!(mac.m_mac.digestAlgorithm.algorithm == kSha1)) return P12_ERR_UNSUPPORTED;
    const int iterations = IterationCount(mac.m_iterations);
    if (iterations < 0) return P12_ERR_ITERATIONS;
    std::vector<BYTE> content;
    if (P12DataContent(pfx.m_authSafe, content) != P12_OK) return P12_ERR_UNSUPPORTED;

    const auto& salt = mac.m_macSalt.Data();
    std::vector<unsigned char> key;
    if (!CAsn1P12Util::DeriveKeyAsc(salt.data(), static_cast<int>(salt.size()), iterations, pin, pinLen,
                                    CAsn1P12Util::ID_MAC, 20, key))
        return P12_ERR_ITERATIONS;
    unsigned char computed[20];
    // The MAC key is 20 octets, the SHA-1 length, and is wiped as soon as the HMAC is computed.
    CAsn1P12Util::HMacSHA1(content.data(), static_cast<int>(content.size()), key.data(), 20, computed);
    SecureWipe(key.data(), key.size());
    const auto& expected = mac.m_mac.digest.Data();
    // A stored digest of any other length fails before the comparison, which otherwise runs over
    // all 20 octets.
    const bool match =
        expected.size() == sizeof computed && ConstantTimeEqual(expected.data(), computed, sizeof computed);
    SecureWipe(computed, sizeof computed);
    return match ? P12_OK : P12_ERR_MAC;
}
