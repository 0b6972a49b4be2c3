// The PKCS#12 parsers on arbitrary input, down through the authenticated safe and its bags; the
// MAC check and the PBE deciphering run with a fixed PIN whatever the iteration counts: the readers
// refuse counts above their cap, which bounds the time an input takes, and a count above it that
// reaches a verdict traps. The MAC check's verdict (the MAC matches, or not) must be OpenSSL's
// (PKCS12_verify_mac) on the same file where OpenSSL reads all of it as a PFX.
#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <cstddef>
#include <cstdint>

#include "cryptapilib/asn1_der.h"
#include "cryptapilib/pkcs12/Asn1P12.h"
#include "cryptapilib/pkcs12/P12PbeCipher.h"
#include "cryptapilib/pkcs8/Asn1P8PrivateKeyInfo.h"
#include "fuzz_round_trip.h"

namespace {

const char kPin[] = "1234";
// The most iterations the readers derive a key with: a file's count above it (or a negative one,
// or one past 31 bits) is refused before any hash, so that a hostile file holds no caller for
// long. A verdict reached with such a count is a fault.
constexpr long long kMostIterations = 1000000;

bool CountRefused(const CAsn1Integer& iterations) {
    if (iterations.IsEmpty()) return false;
    const int n = iterations.GetInteger();
    return n < 0 || n > kMostIterations;
}

void Decipher(const CAsn1P12encryptAlrogithm& alg, const std::vector<BYTE>& in) {
    SecureBytes plain;
    const int rc = P12PbeDecrypt(alg, kPin, -1, in.data(), in.size(), plain);
    // Deciphered, or refused for its padding, with a count the readers refuse.
    const bool verdict = rc == P12_OK || (rc == P12_ERR_DECRYPT && !in.empty() && in.size() % 8 == 0);
    if (verdict && CountRefused(alg.m_parameters.m_iterations)) __builtin_trap();
    if (rc == P12_OK) {
        CAsn1P8PrivateKeyInfo info;
        ParseAndRoundTrip(plain.data(), plain.size(), info);
        CAsn1P12SafeContents sc;
        ParseAndRoundTrip(plain.data(), plain.size(), sc);
    }
}

void Bags(const uint8_t* data, size_t size) {
    CAsn1P12SafeContents sc;
    if (!ParseAndRoundTrip(data, size, sc)) return;
    for (const auto& raw : sc.m_safeBags) {
        std::vector<BYTE> bag;
        if (raw.Get(bag) != 0) continue;
        CAsn1P12CertBag cb;
        ParseAndRoundTrip(bag.data(), bag.size(), cb);
        CAsn1P12Pkcs8ShroudedKeyBag kb;
        if (ParseAndRoundTrip(bag.data(), bag.size(), kb) && kb.m_keyInfo)
            Decipher(kb.m_keyInfo->m_encryptionAlgorithm, kb.m_keyInfo->m_encryptedData.Data());
    }
}

// The library's MAC verdict against OpenSSL's on the same bytes; a contradiction traps. Results
// other than a match or a mismatch (a digest other than SHA-1, a content that is no Data) give
// no verdict.
void MacOracle(int ours, const uint8_t* data, size_t size) {
    if (ours != P12_OK && ours != P12_ERR_MAC) return;
    const unsigned char* p = data;
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(size));
    if (p12 && p == data + size) {
        const bool theirs = PKCS12_verify_mac(p12, kPin, -1) == 1;
        if (theirs != (ours == P12_OK)) __builtin_trap();
    }
    PKCS12_free(p12);
    ERR_clear_error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    CAsn1P12 pfx;
    if (ParseAndRoundTrip(data, size, pfx)) {
        const int mac = P12CheckMac(pfx, kPin, -1);
        if ((mac == P12_OK || mac == P12_ERR_MAC) && CountRefused(pfx.m_macData.m_iterations)) __builtin_trap();
        MacOracle(mac, data, size);
        std::vector<BYTE> authSafe;
        if (P12DataContent(pfx.m_authSafe, authSafe) == P12_OK) {
            asn1der::DerCursor top(authSafe.data(), authSafe.size()), infos;
            if (top.enter(asn1der::TAG_SEQUENCE, infos) == 0) {
                while (!infos.atEnd()) {
                    CAsn1ContentInfo ci;
                    int consumed = 0;
                    if (ci.Set(infos.current(), static_cast<int>(infos.remaining()), consumed) != 0 || consumed <= 0 ||
                        !infos.skip(static_cast<size_t>(consumed)))
                        break;
                    std::vector<BYTE> sc;
                    if (P12DataContent(ci, sc) == P12_OK) Bags(sc.data(), sc.size());
                    auto it = ci.m_content.find(0);
                    CAsn1P12encryptData ed;
                    if (it != ci.m_content.end() && ParseAndRoundTrip(it->second.data(), it->second.size(), ed)) {
                        const auto& eci = ed.m_encryptedContentInfo;
                        auto c = eci.m_content.find(0);
                        if (c != eci.m_content.end()) Decipher(eci.m_contentEncryptionAlgorithm, c->second);
                    }
                }
            }
        }
    }
    Bags(data, size);
    {
        CAsn1P12encryptPrivateKeyInfo o;
        ParseAndRoundTrip(data, size, o);
    }
    {
        CAsn1P12encryptCert o;
        ParseAndRoundTrip(data, size, o);
    }
    {
        CAsn1P12AttributeSet o;
        ParseAndRoundTrip(data, size, o);
    }
    {
        CAsn1MacData o;
        ParseAndRoundTrip(data, size, o);
    }
    return 0;
}
