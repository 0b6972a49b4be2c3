// Key material must be overwritten before its heap storage is given back. Every block freed
// while a check runs is searched for the secret octets (secret_watch.h); a hit is a copy of the
// secret that was left behind in freed memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "cryptapilib/pkcs12/Asn1P12Util.h"
#include "cryptapilib/pkcs12/P12PbeCipher.h"
#include "cryptapilib/pkcs8/Asn1P8PrivateKeyInfo.h"
#include "secret_watch.h"

using secretwatch::Bytes;
using secretwatch::FreedCopies;

namespace {

// Fills deterministic, distinct octets per seed so that the secrets can be recognised in freed
// memory: index 0 with seed 11 gives (0 + 11) ^ 0xA5 = 0xAE.
Bytes Pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 37 + seed) ^ 0xA5);
    return b;
}

void SetInt(CAsn1Integer& v, const Bytes& b) { v.SetData(b.data(), int(b.size())); }

TEST(FreedKeyMaterial, NoCopyOfASecretIsFreedUnwiped) {
    // Only prime1 and exponent are watched; the other key members share seed 200 so that they
    // never match a secret.
    const Bytes prime1 = Pattern(64, 11), exponent = Pattern(64, 29);
    const char kPin[] = "correct horse battery staple";
    Bytes pinBmp;
    // The watched form of the PIN is two octets per character with a zero high octet, the form
    // PKCS#12 derivation works on, without a terminator.
    for (const char* c = kPin; *c; ++c) pinBmp.insert(pinBmp.end(), {0, static_cast<unsigned char>(*c)});

    // The PBE key and IV that the PIN gives under these parameters (derived before the watch).
    const Bytes salt = Pattern(8, 3);
    // The salt's octets are written into the parameters that alg parses, and the same salt feeds
    // the derivations below, so key and iv are the secrets the deciphering case must not leave
    // behind.
    const unsigned char pbeParams[] = {0x30,    0x1C,    0x06,    0x0A,    0x2A,    0x86,    0x48,    0x86,
                                       0xF7,    0x0D,    0x01,    0x0C,    0x01,    0x03,    0x30,    0x0E,
                                       0x04,    0x08,    salt[0], salt[1], salt[2], salt[3], salt[4], salt[5],
                                       salt[6], salt[7], 0x02,    0x02,    0x08,    0x00};
    CAsn1P12encryptAlrogithm alg;
    ASSERT_EQ(alg.Set(pbeParams, int(sizeof pbeParams)), 0);
    Bytes key, iv;
    // key and iv are derived outside any watch, so their own storage is not counted; they are
    // wiped at the end.
    ASSERT_TRUE(CAsn1P12Util::DeriveKeyAsc(salt.data(), 8, 2048, kPin, -1, CAsn1P12Util::ID_KEY, 24, key));
    ASSERT_TRUE(CAsn1P12Util::DeriveKeyAsc(salt.data(), 8, 2048, kPin, -1, CAsn1P12Util::ID_IV, 8, iv));

    auto fillKey = [&](CAsn1RSAPrivateKey& rsa) {
        const BYTE zero = 0;
        rsa.m_version.SetData(&zero, 1);
        for (CAsn1Integer* m : {&rsa.m_modulus, &rsa.m_publicExponent, &rsa.m_prime2, &rsa.m_exponent1,
                                &rsa.m_exponent2, &rsa.m_coefficient})
            SetInt(*m, Pattern(64, 200));
        SetInt(rsa.m_privateExponent, exponent);
        SetInt(rsa.m_prime1, prime1);
    };
    // Wipes the whole capacity, because the freed block spans the capacity and not just the size.
    auto wipe = [](std::vector<BYTE>& v) { SecureWipe(v.data(), v.capacity()); };

    struct Case {
        const char* name;
        std::vector<Bytes> secrets;
        std::function<void()> action;
    };
    // Each action runs under its own watch, and any of the listed secrets found in a block freed
    // during it counts as a hit.
    const std::vector<Case> cases = {
        {"RSAPrivateKey encoded, measured, copied out and released",
         {prime1, exponent},
         [&] {
             CAsn1RSAPrivateKey rsa;
             fillKey(rsa);
             std::vector<BYTE> der;
             EXPECT_EQ(rsa.Get(der), 0);
             EXPECT_GT(rsa.GetLength(), 128u);
             ULONG len = 0;
             // The size-first Get1 call must report the same encoding that Get produced, covering
             // both copy-out paths.
             EXPECT_EQ(rsa.Get1(nullptr, &len), 0);
             std::vector<BYTE> buf(len);
             EXPECT_EQ(rsa.Get1(buf.data(), &len), 0);
             EXPECT_EQ(buf, der);
             // The test's own buffers are wiped before they go, so that only copies made inside
             // the library can count as hits.
             wipe(buf);
             wipe(der);
         }},
        {"PrivateKeyInfo parsed from its DER, encoded and cleared",
         {prime1, exponent},
         [&] {
             CAsn1RSAPrivateKey rsa;
             fillKey(rsa);
             std::vector<BYTE> inner;
             ASSERT_EQ(rsa.Get(inner), 0);
             CAsn1P8PrivateKeyInfo info;
             const BYTE zero = 0;
             info.m_version.SetData(&zero, 1);
             info.m_privateKeyAlgorithm.algorithm = CAsn1ObjectIdentifier("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01");
             info.m_privateKey.SetData(inner.data(), int(inner.size()));
             std::vector<BYTE> der;
             ASSERT_EQ(info.Get(der), 0);
             CAsn1P8PrivateKeyInfo back;
             ASSERT_EQ(back.Set(der.data(), int(der.size())), 0);
             CAsn1RSAPrivateKey parsed;
             const auto& k = back.m_privateKey.Data();
             ASSERT_EQ(parsed.Set(k.data(), int(k.size())), 0);
             EXPECT_EQ(parsed.m_prime1.Data(), prime1);
             // Clear is called explicitly before the objects leave scope, so the check covers what
             // Clear and the destructors leave.
             parsed.Clear();
             back.Clear();
             wipe(inner);
             wipe(der);
         }},
        {"PBE deciphering with the PIN",
         {key, iv, pinBmp},
         [&] {
             const Bytes cipher(32, 0x42);
             SecureBytes plain;
             // Random ciphertext: the padding check fails after the keys were derived and used.
             EXPECT_NE(P12PbeDecrypt(alg, kPin, -1, cipher.data(), cipher.size(), plain), P12_ERR_ITERATIONS);
         }},
        {"key derivation into a caller's vector",
         {pinBmp},
         [&] {
             Bytes out;
             EXPECT_TRUE(CAsn1P12Util::DeriveKeyAsc(salt.data(), 8, 1, kPin, -1, CAsn1P12Util::ID_KEY, 60, out));
             // out belongs to the caller and is wiped before the watch ends, so only internal
             // intermediate buffers are checked.
             SecureWipe(out.data(), out.capacity());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FreedCopies(c.secrets, c.action), 0u);
    }

    // The check finds a copy that is left behind.
    EXPECT_GT(FreedCopies({prime1}, [&] { std::vector<BYTE> leak(prime1.begin(), prime1.end()); }), 0u);
    SecureWipe(key.data(), key.size());
    SecureWipe(iv.data(), iv.size());
}

}  // namespace
