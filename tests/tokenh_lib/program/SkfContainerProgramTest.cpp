// Containers through the SKF interface as a program that loads libtoken-lib.so meets them, on
// every emulated family, with OpenSSL as the peer: SM2 and RSA-2048 pairs made in a container
// sign what OpenSSL verifies, a certificate comes back byte for byte, OpenSSL's ciphertexts for
// the container's keys decrypt, session keys wrapped either way encrypt as OpenSSL's SM4, MACs and
// digests agree, and two containers agree on an SM2 key; containers are listed and deleted with
// their keys. A C caller walks the same road on Mass1. The .PFX token: its file's key pair.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "openssl_certs.h"
#include "openssl_helpers.h"
#include "tokenh_lib/program/SkfProgramSupport.h"
#include "tokenh_lib/program/skf_containers.h"

using namespace skfprogram;

namespace {

const Bytes kIv = Pattern(16, 21);

// --- OpenSSL as the other side ---

// A self-signed certificate of a new P-256 key (what the container stores is only its DER).
Bytes SomeCertificate(const char* cn) { return osslhelp::SelfSignedP256Certificate(cn, 77); }

// OpenSSL's SM2 ciphertext (DER) as the GM/T 0016 cipher blob, with room for the cipher text.
struct CipherBlob {
    Bytes bytes;
    ECCCIPHERBLOB* get() { return reinterpret_cast<ECCCIPHERBLOB*>(bytes.data()); }
};

bool BigTo(const BIGNUM* bn, BYTE* field) { return BN_bn2binpad(bn, field + 32, 32) == 32; }

CipherBlob OsslSm2Encrypt(EVP_PKEY* key, const Bytes& plain) {
    CipherBlob blob;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t len = 0;
    Bytes der;
    if (EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_encrypt(ctx, nullptr, &len, plain.data(), plain.size()) == 1) {
        der.resize(len);
        if (EVP_PKEY_encrypt(ctx, der.data(), &len, plain.data(), plain.size()) == 1) der.resize(len);
    }
    EVP_PKEY_CTX_free(ctx);
    // SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING, cipher OCTET STRING }
    const unsigned char* p = der.data();
    long left = static_cast<long>(der.size()), n = 0;
    int tag = 0, cls = 0;
    if (der.empty() || ASN1_get_object(&p, &n, &tag, &cls, left) & 0x80 || tag != V_ASN1_SEQUENCE) return blob;
    blob.bytes.assign(sizeof(ECCCIPHERBLOB) + plain.size(), 0);
    ASN1_INTEGER* x = d2i_ASN1_INTEGER(nullptr, &p, n);
    ASN1_INTEGER* y = d2i_ASN1_INTEGER(nullptr, &p, n);
    ASN1_OCTET_STRING* hash = d2i_ASN1_OCTET_STRING(nullptr, &p, n);
    ASN1_OCTET_STRING* c = d2i_ASN1_OCTET_STRING(nullptr, &p, n);
    BIGNUM* bx = x ? ASN1_INTEGER_to_BN(x, nullptr) : nullptr;
    BIGNUM* by = y ? ASN1_INTEGER_to_BN(y, nullptr) : nullptr;
    const bool ok = bx && by && hash && c && ASN1_STRING_length(hash) == 32 &&
                    static_cast<size_t>(ASN1_STRING_length(c)) == plain.size() && BigTo(bx, blob.get()->XCoordinate) &&
                    BigTo(by, blob.get()->YCoordinate);
    if (ok) {
        std::memcpy(blob.get()->HASH, ASN1_STRING_get0_data(hash), 32);
        blob.get()->CipherLen = static_cast<ULONG>(plain.size());
        std::memcpy(blob.get()->Cipher, ASN1_STRING_get0_data(c), plain.size());
    } else {
        blob.bytes.clear();
    }
    BN_free(bx);
    BN_free(by);
    ASN1_INTEGER_free(x);
    ASN1_INTEGER_free(y);
    ASN1_OCTET_STRING_free(hash);
    ASN1_OCTET_STRING_free(c);
    return blob;
}

// OpenSSL opens a cipher blob made for its key.
Bytes OsslSm2Decrypt(EVP_PKEY* key, const ECCCIPHERBLOB& blob) {
    BIGNUM* bx = BN_bin2bn(blob.XCoordinate + 32, 32, nullptr);
    BIGNUM* by = BN_bin2bn(blob.YCoordinate + 32, 32, nullptr);
    ASN1_INTEGER* x = BN_to_ASN1_INTEGER(bx, nullptr);
    ASN1_INTEGER* y = BN_to_ASN1_INTEGER(by, nullptr);
    BN_free(bx);
    BN_free(by);
    Bytes body;
    // Appends one DER element that `encode` writes (it sets the pointer it is given).
    auto add = [&body](const std::function<int(unsigned char**)>& encode) {
        unsigned char* der = nullptr;
        const int n = encode(&der);
        if (n > 0 && der) body.insert(body.end(), der, der + n);
        OPENSSL_free(der);
    };
    add([&](unsigned char** der) { return i2d_ASN1_INTEGER(x, der); });
    add([&](unsigned char** der) { return i2d_ASN1_INTEGER(y, der); });
    for (auto part : {std::make_pair(blob.HASH, 32u), std::make_pair(blob.Cipher, blob.CipherLen)}) {
        ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(s, part.first, static_cast<int>(part.second));
        add([&](unsigned char** der) { return i2d_ASN1_OCTET_STRING(s, der); });
        ASN1_OCTET_STRING_free(s);
    }
    ASN1_INTEGER_free(x);
    ASN1_INTEGER_free(y);
    Bytes seq = {0x30};
    if (body.size() < 0x80) {
        seq.push_back(static_cast<unsigned char>(body.size()));
    } else {
        seq.push_back(0x81);
        seq.push_back(static_cast<unsigned char>(body.size()));
    }
    seq.insert(seq.end(), body.begin(), body.end());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t len = 0;
    Bytes plain;
    if (EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_decrypt(ctx, nullptr, &len, seq.data(), seq.size()) == 1) {
        plain.resize(len);
        if (EVP_PKEY_decrypt(ctx, plain.data(), &len, seq.data(), seq.size()) == 1)
            plain.resize(len);
        else
            plain.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return plain;
}

Bytes OsslRsaDecrypt(EVP_PKEY* key, const Bytes& cipher) { return osslhelp::RsaDecrypt(key, cipher); }

// --- the SKF side ---

// Encrypts with a session key (its own mode, ECB or CBC) and compares with OpenSSL's SM4 under
// `key`; then decrypts it again.
void ExpectEncryptsAsSm4(HANDLE session, ULONG alg, const Bytes& key) {
    ASSERT_EQ(16u, key.size());
    const Bytes plain = Pattern(48, alg);
    const BLOCKCIPHERPARAM p = Param(kIv, 0);
    Bytes cipher, back;
    ASSERT_EQ(0u, OneShot(session, true, p, plain, cipher));
    EXPECT_EQ(Sm4(alg, key, kIv, plain, true, false), cipher);
    ASSERT_EQ(0u, OneShot(session, false, p, cipher, back));
    EXPECT_EQ(plain, back);
}

Bytes ExportedCertificate(HCONTAINER con, BOOL flag) {
    ULONG n = 0;
    if (SKF(SKF_ExportCertificate)(con, flag, nullptr, &n) != SAR_OK) return Bytes();
    Bytes out(n);
    if (SKF(SKF_ExportCertificate)(con, flag, out.data(), &n) != SAR_OK) return Bytes();
    out.resize(n);
    return out;
}

// SM3 over Z of the key and the default ID, and the message, through the hash exports.
Bytes DigestWithZ(DEVHANDLE dev, const ECCPUBLICKEYBLOB& pub, const Bytes& msg) {
    HANDLE hash = nullptr;
    Bytes e(32);
    ULONG n = 32;
    if (SKF(SKF_DigestInit)(dev, SGD_SM3, &pub, reinterpret_cast<const BYTE*>(kDefaultId), 16, &hash) != SAR_OK)
        return Bytes();
    if (SKF(SKF_Digest)(hash, msg.data(), static_cast<ULONG>(msg.size()), e.data(), &n) != SAR_OK) e.clear();
    SKF(SKF_CloseHandle)(hash);
    return e;
}

// The PKCS#1 v1.5 signature block (type 1) of `k` bytes around `info`.
Bytes Type1Block(const Bytes& info, size_t k) {
    Bytes block(k, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[k - info.size() - 1] = 0x00;
    std::copy(info.begin(), info.end(), block.end() - static_cast<long>(info.size()));
    return block;
}

// One emulated family: where its key is, whether the key computes Z for the SM3 digest, whether
// RSA signing takes the padded block from the caller (the key's raw private operation), and
// whether it offers the SM2 key agreement.
struct FamilyCase {
    const char* name;
    const char* device;
    Family family;
    bool zOnKey;
    bool callerPads;
    bool agreement;
};

std::ostream& operator<<(std::ostream& os, const FamilyCase& f) { return os << f.name; }

const FamilyCase kFamilies[] = {
    {"Mass0", "/dev/sg5_zqw_shuikong", Family::Mass0, false, false, false},
    {"Mass1", "/dev/sg3_zqw_sk_ukey", Family::Mass1, true, false, true},
    {"Mass2", "/dev/sg4", Family::Mass2, true, true, true},
};

constexpr char kApp[] = "APP1";

class SkfContainers : public ::testing::TestWithParam<FamilyCase> {
protected:
    void SetUp() override {
        const FamilyCase& f = GetParam();
        ASSERT_EQ("", PrepareKey(f.family, f.device, kApp));
        ASSERT_EQ(0u, SKF(SKF_ConnectDev)(f.device, &dev));
        ASSERT_EQ(0u, SKF(SKF_OpenApplication)(dev, kApp, &app));
        ULONG tries = 0;
        ASSERT_EQ(0u, SKF(SKF_VerifyPIN)(app, USER_TYPE, kUserPin, &tries));
    }
    void TearDown() override {
        for (HCONTAINER c : containers) SKF(SKF_CloseContainer)(c);
        if (app) SKF(SKF_CloseApplication)(app);
        if (dev) SKF(SKF_DisConnectDev)(dev);
    }
    HCONTAINER Create(const char* name) {
        HCONTAINER c = nullptr;
        EXPECT_EQ(0u, SKF(SKF_CreateContainer)(app, name, &c)) << name;
        if (c) containers.push_back(c);
        return c;
    }

    // The container's SM2 exchange pair: made by the key, or, where the key makes only the
    // signing pair (Mass2), made by OpenSSL and imported in an envelope for the signing key.
    // Its public key goes to *pub; empty on success, else what failed.
    std::string Sm2ExchangePair(HCONTAINER con, ECCPUBLICKEYBLOB* pub) {
        if (GetParam().family != Family::Mass2) {
            const ULONG rc = SKF(SKF_SM2_GenKeyPair)(con, 0, pub);
            return rc ? "SKF_SM2_GenKeyPair " + std::to_string(rc) : "";
        }
        ECCPUBLICKEYBLOB signing{};
        if (ULONG rc = SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, &signing))
            return "SKF_GenECCKeyPair " + std::to_string(rc);
        ECCPRIVATEKEYBLOB prv{};
        Pkey exchange = Sm2Key(pub, &prv);
        const Bytes symKey = Pattern(16, 71);
        Pkey signer = Sm2FromBlob(signing);
        CipherBlob wrapped = OsslSm2Encrypt(signer.get(), symKey);
        if (wrapped.bytes.empty()) return "OpenSSL's SM2 encryption";
        Bytes envelopeBytes(sizeof(ENVELOPEDKEYBLOB) + 16, 0);
        auto* envelope = reinterpret_cast<ENVELOPEDKEYBLOB*>(envelopeBytes.data());
        envelope->Version = 1;
        envelope->ulSymmAlgID = SGD_SM4_ECB;
        envelope->ulBits = 256;
        const Bytes encrypted =
            Sm4(SGD_SM4_ECB, symKey, Bytes(), Bytes(prv.PrivateKey + 32, prv.PrivateKey + 64), true, false);
        std::memcpy(envelope->cbEncryptedPriKey + 32, encrypted.data(), 32);
        envelope->PubKey = *pub;
        std::memcpy(&envelope->ECCCipherBlob, wrapped.bytes.data(), offsetof(ECCCIPHERBLOB, Cipher) + 16);
        const ULONG rc = SKF(SKF_ImportECCKeyPair)(con, envelope);
        return rc ? "SKF_ImportECCKeyPair " + std::to_string(rc) : "";
    }

    // The container's RSA-2048 exchange pair, the same way; its public key to *pub.
    std::string RsaExchangePair(HCONTAINER con, RSAPUBLICKEYBLOB* pub) {
        if (GetParam().family != Family::Mass2) {
            const ULONG rc = GenRSAKeyPairEx()(con, 0, 2048, pub);
            return rc ? "SKF_GenRSAKeyPairEx " + std::to_string(rc) : "";
        }
        RSAPUBLICKEYBLOB signing{};
        if (ULONG rc = SKF(SKF_GenRSAKeyPair)(con, 2048, &signing)) return "SKF_GenRSAKeyPair " + std::to_string(rc);
        Pkey exchange = RsaKey(2048, pub, nullptr);
        // The exchange key as PKCS#1 DER, padded and enciphered in ECB under a session key that
        // is wrapped for the signing key.
        unsigned char* der = nullptr;
        const int derLength = i2d_PrivateKey(exchange.get(), &der);
        if (derLength <= 0) return "i2d_PrivateKey";
        const Bytes plain(der, der + derLength);
        OPENSSL_free(der);
        const Bytes symKey = Pattern(16, 72);
        const Bytes encrypted = Sm4(SGD_SM4_ECB, symKey, Bytes(), plain, true, true);
        Pkey signer = RsaFromBlob(signing);
        const Bytes wrapped = OsslRsaEncrypt(signer.get(), symKey);
        const ULONG rc = SKF(SKF_ImportRSAKeyPair)(con, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                                                   encrypted.data(), static_cast<ULONG>(encrypted.size()));
        return rc ? "SKF_ImportRSAKeyPair " + std::to_string(rc) : "";
    }

    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    std::vector<HCONTAINER> containers;
};

TEST_P(SkfContainers, Sm2PairSignsOverSm3WithZForOpenSsl) {
    HCONTAINER con = Create("SM2");
    ASSERT_NE(nullptr, con);
    ECCPUBLICKEYBLOB pub{};
    ASSERT_EQ(0u, SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub));
    ULONG type = 0;
    ASSERT_EQ(0u, SKF(SKF_GetContainerType)(con, &type));
    EXPECT_EQ(2u, type);
    const Bytes msg = {'v', 'a', 't', ' ', 'r', 'e', 't', 'u', 'r', 'n'};
    const Bytes e = Sm2DigestByOpenSsl(pub, msg);
    ASSERT_EQ(32u, e.size());
    // The hash exports compute the same digest where the key gives Z.
    if (GetParam().zOnKey) EXPECT_EQ(e, DigestWithZ(dev, pub, msg));
    ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(0u, SKF(SKF_ECCSignData)(con, e.data(), 32, &sig));
    Pkey key = Sm2FromBlob(pub);
    ASSERT_TRUE(key);
    EXPECT_TRUE(OsslSm2Verify(key.get(), msg, sig));
    EXPECT_EQ(0u, SKF(SKF_ECCVerify)(dev, &pub, e.data(), 32, &sig));
    // The exported public key is the one generated.
    ECCPUBLICKEYBLOB exported{};
    ULONG n = sizeof(exported);
    ASSERT_EQ(0u, SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&exported), &n));
    EXPECT_EQ(0, std::memcmp(&pub, &exported, sizeof(pub)));
}

// Containers are listed by name; a deleted one is gone with its keys, so that a new container of
// the same name starts empty.
TEST_P(SkfContainers, ContainersAreListedAndDeletedWithTheirKeys) {
    HCONTAINER kept = Create("KEPT"), gone = Create("GONE");
    ASSERT_TRUE(kept && gone);
    ECCPUBLICKEYBLOB pub{};
    ASSERT_EQ(0u, SKF(SKF_GenECCKeyPair)(gone, SGD_SM2_1, &pub));
    auto names = [&] {
        ULONG size = 0;
        std::vector<std::string> out;
        if (SKF(SKF_EnumContainer)(app, nullptr, &size) != SAR_OK) return out;
        std::string list(size, '\0');
        if (SKF(SKF_EnumContainer)(app, &list[0], &size) != SAR_OK) return out;
        for (size_t at = 0; at < size && list[at]; at += out.back().size() + 1) out.emplace_back(list.c_str() + at);
        return out;
    };
    EXPECT_EQ((std::vector<std::string>{"KEPT", "GONE"}), names());
    ASSERT_EQ(0u, SKF(SKF_CloseContainer)(gone));
    containers.pop_back();
    ASSERT_EQ(0u, SKF(SKF_DeleteContainer)(app, "GONE"));
    EXPECT_EQ((std::vector<std::string>{"KEPT"}), names());
    HCONTAINER again = nullptr;
    EXPECT_NE(0u, SKF(SKF_OpenContainer)(app, "GONE", &again));
    again = Create("GONE");
    ASSERT_NE(nullptr, again);
    ULONG type = 99;
    ASSERT_EQ(0u, SKF(SKF_GetContainerType)(again, &type));
    EXPECT_EQ(0u, type);
    ULONG n = sizeof(pub);
    EXPECT_NE(0u, SKF(SKF_ExportPublicKey)(again, TRUE, reinterpret_cast<BYTE*>(&pub), &n));
}

// The codes a caller meets most, under the names include/skf.h gives them: no container of that
// name (a ready key's application holds none), a container still open, no certificate stored
// (the key-not-found code), and encryption without padding of data that is not whole blocks.
TEST_P(SkfContainers, CodesCallersMeetHaveTheirNamesInTheHeader) {
    HCONTAINER con = nullptr;
    EXPECT_EQ(SAR_CONTAINER_NOT_EXISTS, SKF(SKF_OpenContainer)(app, "Default", &con));
    EXPECT_EQ(SAR_CONTAINER_NOT_EXISTS, SKF(SKF_DeleteContainer)(app, "Default"));
    HCONTAINER busy = Create("BUSY");
    ASSERT_NE(nullptr, busy);
    EXPECT_EQ(SAR_CONTAINER_IN_USE, SKF(SKF_DeleteContainer)(app, "BUSY"));
    BYTE cert[64];
    for (BYTE* buffer : {static_cast<BYTE*>(nullptr), cert}) {
        ULONG length = sizeof(cert);
        EXPECT_EQ(SAR_KEYNOTFOUNTERR, SKF(SKF_ExportCertificate)(busy, TRUE, buffer, &length));
        EXPECT_EQ(SAR_KEYNOTFOUNTERR, SKF(SKF_ExportCACertificate)(busy, buffer, &length));
    }

    const BYTE key[16] = {1, 2, 3};
    HANDLE session = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_SetSymmKey)(dev, key, SGD_SM4_ECB, &session));
    BLOCKCIPHERPARAM noPadding{};
    ASSERT_EQ(SAR_OK, SKF(SKF_EncryptInit)(session, noPadding));
    BYTE in[15] = {}, out[32];
    ULONG outLength = sizeof(out);
    EXPECT_EQ(SAR_INDATA_NOT_WHOLE_BLOCKS, SKF(SKF_Encrypt)(session, in, sizeof(in), out, &outLength));
    SKF(SKF_CloseHandle)(session);
}

// A PCIe slot when no PCIe card is found (none of these runs has one).
TEST(SkfCodes, APcieSlotWithoutACardHasItsNameInTheHeader) {
    DEVHANDLE dev = nullptr;
    EXPECT_EQ(ERR_PCIE_NO_PATH, SKF(SKF_ConnectDev)("PCIe_SLOT7", &dev));
    EXPECT_EQ(nullptr, dev);
}

// The lines of the exports that create, open, list and delete containers, as the shipped library
// logs them.
TEST_P(SkfContainers, ContainerManagementLogsItsLines) {
    const size_t before = SkfLines().size();
    HCONTAINER made = nullptr, opened = nullptr;
    ASSERT_EQ(0u, SKF(SKF_CreateContainer)(app, "LOGGED", &made));
    ASSERT_EQ(0u, SKF(SKF_OpenContainer)(app, "LOGGED", &opened));
    ULONG size = 0;
    ASSERT_EQ(0u, SKF(SKF_EnumContainer)(app, nullptr, &size));
    ASSERT_EQ(0u, SKF(SKF_CloseContainer)(opened));
    ASSERT_EQ(0u, SKF(SKF_CloseContainer)(made));
    ASSERT_EQ(0u, SKF(SKF_DeleteContainer)(app, "LOGGED"));
    const std::vector<std::string> expected = {
        "SKF_CreateContainer, hApplication = " + Ptr(app) + ", szContainerName = LOGGED, phContainer = " + Ptr(&made),
        "SKF_CreateContainer, exit, ulRet = 0",
        "SKF_OpenContainer, hApplication = " + Ptr(app) + ", szContainerName = LOGGED, phContainer = " + Ptr(&opened),
        "SKF_OpenContainer, exit, ulRet = 0",
        "SKF_EnumContainer, hApplication = " + Ptr(app) + ", szContainerName = 0, pulSize = " + Ptr(&size),
        "SKF_EnumContainer, exit, ulRet = 0, *pulSize = " + std::to_string(size),
        "SKF_CloseContainer, hContainer = " + Ptr(opened),
        "SKF_CloseContainer, exit, ulRet = 0",
        "SKF_CloseContainer, hContainer = " + Ptr(made),
        "SKF_CloseContainer, exit, ulRet = 0",
        "SKF_DeleteContainer, hApplication = " + Ptr(app) + ", szContainerName = LOGGED",
        "SKF_DeleteContainer, exit, ulRet = 0",
    };
    const std::vector<std::string> lines = SkfLines();
    ASSERT_GE(lines.size(), before);
    EXPECT_EQ(expected, std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()));
}

TEST_P(SkfContainers, Rsa2048PairSignsASha256DigestInfoForOpenSsl) {
    HCONTAINER con = Create("RSA");
    ASSERT_NE(nullptr, con);
    RSAPUBLICKEYBLOB pub{};
    ASSERT_EQ(0u, SKF(SKF_GenRSAKeyPair)(con, 2048, &pub));
    ASSERT_EQ(2048u, pub.BitLen);
    const Bytes msg = {'d', 'e', 'c', 'l', 'a', 'r', 'a', 't', 'i', 'o', 'n'};
    const Bytes info = Sha256DigestInfo(msg);
    const Bytes input = GetParam().callerPads ? Type1Block(info, 256) : info;
    Bytes sig(256);
    ULONG n = 256;
    ASSERT_EQ(0u, SKF(SKF_RSASignData)(con, input.data(), static_cast<ULONG>(input.size()), sig.data(), &n));
    sig.resize(n);
    Pkey key = RsaFromBlob(pub);
    ASSERT_TRUE(key);
    EXPECT_TRUE(OsslVerifySha256(key.get(), msg, sig));
    EXPECT_EQ(0u, SKF(SKF_RSAVerify)(dev, &pub, info.data(), static_cast<ULONG>(info.size()), sig.data(), n));
    EXPECT_EQ(0u,
              RSADevVerify()(con, const_cast<BYTE*>(info.data()), static_cast<unsigned>(info.size()), sig.data(), n));
}

TEST_P(SkfContainers, CertificateComesBackByteForByte) {
    HCONTAINER con = Create("CERT");
    ASSERT_NE(nullptr, con);
    ECCPUBLICKEYBLOB pub{};
    ASSERT_EQ(0u, SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub));
    const Bytes cert = SomeCertificate("taxpayer");
    ASSERT_FALSE(cert.empty());
    ASSERT_EQ(0u, SKF(SKF_ImportCertificate)(con, TRUE, cert.data(), static_cast<ULONG>(cert.size())));
    EXPECT_EQ(cert, ExportedCertificate(con, TRUE));
    // Found again after the container is closed and opened.
    ASSERT_EQ(0u, SKF(SKF_CloseContainer)(con));
    containers.clear();
    HCONTAINER again = nullptr;
    ASSERT_EQ(0u, SKF(SKF_OpenContainer)(app, "CERT", &again));
    containers.push_back(again);
    EXPECT_EQ(cert, ExportedCertificate(again, TRUE));
}

TEST_P(SkfContainers, OpenSslCiphertextsForTheExchangeKeysDecrypt) {
    HCONTAINER sm2 = Create("E-SM2"), rsa = Create("E-RSA");
    ASSERT_TRUE(sm2 && rsa);
    ECCPUBLICKEYBLOB eccPub{};
    ASSERT_EQ("", Sm2ExchangePair(sm2, &eccPub));
    RSAPUBLICKEYBLOB rsaPub{};
    ASSERT_EQ("", RsaExchangePair(rsa, &rsaPub));
    const Bytes secret = Pattern(24, 5);

    Pkey eccKey = Sm2FromBlob(eccPub);
    CipherBlob cipher = OsslSm2Encrypt(eccKey.get(), secret);
    ASSERT_FALSE(cipher.bytes.empty());
    Bytes plain(secret.size());
    ULONG n = static_cast<ULONG>(plain.size());
    ASSERT_EQ(0u, SKF(SKF_ECCDecrypt)(sm2, cipher.get(), plain.data(), &n));
    EXPECT_EQ(secret, plain);

    Pkey rsaKey = RsaFromBlob(rsaPub);
    const Bytes wrapped = OsslRsaEncrypt(rsaKey.get(), secret);
    ASSERT_EQ(256u, wrapped.size());
    n = 0;
    ASSERT_EQ(0u, SKF(SKF_RSADecrypt)(rsa, wrapped.data(), 256, nullptr, &n));
    ASSERT_EQ(secret.size(), n);
    ASSERT_EQ(0u, SKF(SKF_RSADecrypt)(rsa, wrapped.data(), 256, plain.data(), &n));
    EXPECT_EQ(secret, plain);
}

TEST_P(SkfContainers, SessionKeysWrappedEitherWayEncryptAsOpenSslsSm4) {
    HCONTAINER sm2 = Create("W-SM2"), rsa = Create("W-RSA");
    ASSERT_TRUE(sm2 && rsa);
    ECCPUBLICKEYBLOB eccPub{};
    ASSERT_EQ("", Sm2ExchangePair(sm2, &eccPub));
    RSAPUBLICKEYBLOB rsaPub{};
    ASSERT_EQ("", RsaExchangePair(rsa, &rsaPub));
    const Bytes known = Pattern(16, 33);
    Pkey eccKey = Sm2FromBlob(eccPub), rsaKey = RsaFromBlob(rsaPub);
    CipherBlob eccWrapped = OsslSm2Encrypt(eccKey.get(), known);
    const Bytes eccImport(eccWrapped.bytes.begin(),
                          eccWrapped.bytes.begin() + offsetof(ECCCIPHERBLOB, Cipher) + known.size());
    const Bytes rsaImport = OsslRsaEncrypt(rsaKey.get(), known);
    // OpenSSL's keys that the container wraps its session keys for.
    ECCPUBLICKEYBLOB peerEcc;
    Pkey peerSm2 = Sm2Key(&peerEcc);
    RSAPUBLICKEYBLOB peerRsa;
    Pkey peerKey = RsaKey(2048, &peerRsa, nullptr);

    for (ULONG alg : {SGD_SM4_ECB, SGD_SM4_CBC}) {
        SCOPED_TRACE(alg);
        // Wrapped by OpenSSL for the container's exchange keys.
        for (auto w : {std::make_pair(sm2, &eccImport), std::make_pair(rsa, &rsaImport)}) {
            HANDLE session = nullptr;
            ASSERT_EQ(0u, SKF(SKF_ImportSessionKey)(w.first, alg, w.second->data(),
                                                    static_cast<ULONG>(w.second->size()), &session));
            ExpectEncryptsAsSm4(session, alg, known);
            SKF(SKF_CloseHandle)(session);
        }
        // Made by the container and wrapped for OpenSSL's keys.
        Bytes room(sizeof(ECCCIPHERBLOB) + 64, 0);
        auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(room.data());
        HANDLE session = nullptr;
        ASSERT_EQ(0u, SKF(SKF_ECCExportSessionKey)(sm2, alg, &peerEcc, cipher, &session));
        ExpectEncryptsAsSm4(session, alg, OsslSm2Decrypt(peerSm2.get(), *cipher));
        SKF(SKF_CloseHandle)(session);

        Bytes wrapped(256);
        ULONG n = 256;
        ASSERT_EQ(0u, SKF(SKF_RSAExportSessionKey)(rsa, alg, &peerRsa, wrapped.data(), &n, &session));
        wrapped.resize(n);
        ExpectEncryptsAsSm4(session, alg, OsslRsaDecrypt(peerKey.get(), wrapped));
        SKF(SKF_CloseHandle)(session);
    }
}

TEST_P(SkfContainers, MacAndDigestAgreeWithOpenSsl) {
    const Bytes key = Pattern(16, 41), data = Pattern(96, 42);
    HANDLE session = nullptr, mac = nullptr, hash = nullptr;
    ASSERT_EQ(0u, SKF(SKF_SetSymmKey)(dev, key.data(), SGD_SM4_MAC, &session));
    const BLOCKCIPHERPARAM p = Param(kIv, 0);
    ASSERT_EQ(0u, SKF(SKF_MacInit)(session, &p, &mac));
    Bytes out(16);
    ULONG n = 16;
    ASSERT_EQ(0u, SKF(SKF_Mac)(mac, data.data(), 96, out.data(), &n));
    const Bytes cbc = Sm4(SGD_SM4_CBC, key, kIv, data, true, false);
    EXPECT_EQ(Bytes(cbc.end() - 16, cbc.end()), out);
    ASSERT_EQ(0u, SKF(SKF_DigestInit)(dev, SGD_SM3, nullptr, nullptr, 0, &hash));
    out.resize(32);
    n = 32;
    ASSERT_EQ(0u, SKF(SKF_Digest)(hash, data.data(), 96, out.data(), &n));
    EXPECT_EQ(Digest(EVP_sm3(), data), out);
    for (HANDLE h : {hash, mac, session}) SKF(SKF_CloseHandle)(h);
}

TEST_P(SkfContainers, TwoContainersAgreeOnAnSm2Key) {
    HCONTAINER a = Create("ALICE"), b = Create("BOB");
    ASSERT_TRUE(a && b);
    ECCPUBLICKEYBLOB pubA{}, pubB{};
    ASSERT_EQ("", Sm2ExchangePair(a, &pubA));
    ASSERT_EQ("", Sm2ExchangePair(b, &pubB));
    const BYTE idA[] = "alice", idB[] = "bob";
    ECCPUBLICKEYBLOB tempA{}, tempB{};
    HANDLE agreement = nullptr, keyA = nullptr, keyB = nullptr;
    const ULONG first = SKF(SKF_GenerateAgreementDataWithECC)(a, SGD_SM4_ECB, &tempA, idA, 5, &agreement);
    if (!GetParam().agreement) {
        EXPECT_EQ(SAR_NOTSUPPORTYETERR, first);
        return;
    }
    ASSERT_EQ(0u, first);
    ASSERT_EQ(
        0u, SKF(SKF_GenerateAgreementDataAndKeyWithECC)(b, SGD_SM4_ECB, &pubA, &tempA, &tempB, idB, 3, idA, 5, &keyB));
    ASSERT_EQ(0u, SKF(SKF_GenerateKeyWithECC)(agreement, &pubB, &tempB, idB, 3, &keyA));
    // What one key encrypts the other decrypts.
    const BLOCKCIPHERPARAM p = Param(kIv, 0);
    const Bytes plain = Pattern(32, 51);
    Bytes cipher, back;
    ASSERT_EQ(0u, OneShot(keyA, true, p, plain, cipher));
    ASSERT_EQ(0u, OneShot(keyB, false, p, cipher, back));
    EXPECT_EQ(plain, back);
    EXPECT_NE(plain, cipher);
    for (HANDLE h : {agreement, keyA, keyB}) SKF(SKF_CloseHandle)(h);
}

// --- the .PFX token ---

// The PEM file beside the .PFX file: its certificate as DER, or its private key.
Bytes PemCertificateDer(const std::string& path) {
    Bytes der;
    FILE* f = std::fopen(path.c_str(), "r");
    X509* x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    der = osslhelp::DerOf(i2d_X509, x);
    X509_free(x);
    return der;
}
Pkey PemKey(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    EVP_PKEY* k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return Pkey(k);
}

// The file's one container on a .PFX token: what the file holds signs, decrypts, imports and
// exports session keys and gives its certificate back byte for byte; no container is created.
TEST(SkfPfxContainer, TheFilesKeyPairAndCertificate) {
    PfxFile pfx(kUserPin);
    ASSERT_FALSE(pfx.path.empty()) << "the openssl command made no .PFX file";
    const std::string dir = pfx.path.substr(0, pfx.path.rfind('/'));
    Pkey key = PemKey(dir + "/k.pem");
    ASSERT_TRUE(key);
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr, other = nullptr;
    ASSERT_EQ(0u, SKF(SKF_ConnectDev)(pfx.path.c_str(), &dev));
    ASSERT_EQ(0u, SKF(SKF_OpenApplication)(dev, "Default", &app));
    ULONG tries = 0;
    ASSERT_EQ(0u, SKF(SKF_VerifyPIN)(app, USER_TYPE, kUserPin, &tries));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, SKF(SKF_CreateContainer)(app, "NEW", &other));
    ASSERT_EQ(0u, SKF(SKF_OpenContainer)(app, "Default", &con));
    ULONG type = 0;
    ASSERT_EQ(0u, SKF(SKF_GetContainerType)(con, &type));
    EXPECT_EQ(1u, type);

    RSAPUBLICKEYBLOB pub{};
    ULONG n = sizeof(pub);
    ASSERT_EQ(0u, SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&pub), &n));
    ASSERT_EQ(1024u, pub.BitLen);
    EXPECT_EQ(BnBytes(key.get(), OSSL_PKEY_PARAM_RSA_N, 128), Bytes(pub.Modulus + 128, pub.Modulus + 256));

    const Bytes msg = {'p', 'f', 'x'};
    const Bytes info = Sha256DigestInfo(msg);
    Bytes sig(128);
    n = 128;
    ASSERT_EQ(0u, SKF(SKF_RSASignData)(con, info.data(), static_cast<ULONG>(info.size()), sig.data(), &n));
    sig.resize(n);
    EXPECT_TRUE(OsslVerifySha256(key.get(), msg, sig));

    const Bytes cert = PemCertificateDer(dir + "/c.pem");
    ASSERT_FALSE(cert.empty());
    EXPECT_EQ(cert, ExportedCertificate(con, TRUE));
    EXPECT_EQ(cert, ExportedCertificate(con, FALSE));

    const Bytes secret = Pattern(16, 61);
    const Bytes wrapped = OsslRsaEncrypt(key.get(), secret);
    ASSERT_EQ(128u, wrapped.size());
    Bytes plain(128);
    n = 128;
    ASSERT_EQ(0u, SKF(SKF_RSADecrypt)(con, wrapped.data(), 128, plain.data(), &n));
    plain.resize(n);
    EXPECT_EQ(secret, plain);

    for (ULONG alg : {SGD_SM4_ECB, SGD_SM4_CBC}) {
        SCOPED_TRACE(alg);
        HANDLE session = nullptr;
        ASSERT_EQ(0u, SKF(SKF_ImportSessionKey)(con, alg, wrapped.data(), 128, &session));
        ExpectEncryptsAsSm4(session, alg, secret);
        SKF(SKF_CloseHandle)(session);
        RSAPUBLICKEYBLOB peer;
        Pkey peerKey = RsaKey(2048, &peer, nullptr);
        Bytes out(256);
        n = 256;
        ASSERT_EQ(0u, SKF(SKF_RSAExportSessionKey)(con, alg, &peer, out.data(), &n, &session));
        out.resize(n);
        ExpectEncryptsAsSm4(session, alg, OsslRsaDecrypt(peerKey.get(), out));
        SKF(SKF_CloseHandle)(session);
    }
    EXPECT_EQ(0u, SKF(SKF_CloseContainer)(con));
    EXPECT_EQ(0u, SKF(SKF_CloseApplication)(app));
    EXPECT_EQ(0u, SKF(SKF_DisConnectDev)(dev));
}

// --- a C caller ---

// The whole walk from C on a Mass1 key: two containers with both pairs of SM2 and RSA-2048, and
// everything the C caller gets back checked with OpenSSL.
TEST(SkfContainersFromC, Mass1) {
    const char* device = "/dev/sg3_zqw_sk_ukey";
    ASSERT_EQ("", PrepareKey(Family::Mass1, device, kApp));
    SkfContainerWalk w = {};
    ASSERT_EQ(0u, SKF(SKF_ConnectDev)(device, &w.dev));
    ASSERT_EQ(0u, SKF(SKF_OpenApplication)(w.dev, kApp, &w.app));
    ULONG tries = 0;
    ASSERT_EQ(0u, SKF(SKF_VerifyPIN)(w.app, USER_TYPE, kUserPin, &tries));
    void* lib = programtest::TokenLib::Get().handle();
    ASSERT_EQ(0, SkfContainerKeys(lib, &w)) << w.failed;

    // OpenSSL's inputs for the container's keys.
    const Bytes msg = {'i', 'n', 'v', 'o', 'i', 'c', 'e'};
    const Bytes e = Sm2DigestByOpenSsl(w.eccSign, msg);
    ASSERT_EQ(32u, e.size());
    std::copy(e.begin(), e.end(), w.e);
    const Bytes info = Sha256DigestInfo(msg);
    ASSERT_EQ(sizeof(w.digestInfo), info.size());
    std::copy(info.begin(), info.end(), w.digestInfo);
    const Bytes cert = SomeCertificate("C caller");
    ASSERT_FALSE(cert.empty());
    w.certificate = cert.data();
    w.certificateLength = static_cast<ULONG>(cert.size());
    const Bytes secret = Pattern(20, 81), sessionKey = Pattern(16, 82), iv = Pattern(16, 83);
    const Bytes plain = Pattern(32, 84), macKey = Pattern(16, 85);
    Pkey eccExchange = Sm2FromBlob(w.eccExchange), rsaExchange = RsaFromBlob(w.rsaExchange);
    ASSERT_TRUE(eccExchange && rsaExchange);
    CipherBlob eccCipher = OsslSm2Encrypt(eccExchange.get(), secret);
    ASSERT_FALSE(eccCipher.bytes.empty());
    w.eccCipher = eccCipher.get();
    const Bytes rsaCipher = OsslRsaEncrypt(rsaExchange.get(), secret);
    const Bytes wrapped = OsslRsaEncrypt(rsaExchange.get(), sessionKey);
    ASSERT_TRUE(rsaCipher.size() == 256 && wrapped.size() == 256);
    std::copy(rsaCipher.begin(), rsaCipher.end(), w.rsaCipher);
    std::copy(wrapped.begin(), wrapped.end(), w.wrappedKey);
    std::copy(iv.begin(), iv.end(), w.iv);
    std::copy(plain.begin(), plain.end(), w.plain);
    std::copy(macKey.begin(), macKey.end(), w.macKey);
    ASSERT_EQ(0, SkfContainerUse(lib, &w)) << w.failed;

    Pkey eccSign = Sm2FromBlob(w.eccSign), rsaSign = RsaFromBlob(w.rsaSign);
    EXPECT_TRUE(OsslSm2Verify(eccSign.get(), msg, w.eccSignature));
    EXPECT_TRUE(OsslVerifySha256(rsaSign.get(), msg, Bytes(w.rsaSignature, w.rsaSignature + w.rsaSignatureLength)));
    EXPECT_EQ(cert, Bytes(w.certificateBack, w.certificateBack + w.certificateBackLength));
    EXPECT_EQ(secret, Bytes(w.eccPlain, w.eccPlain + w.eccPlainLength));
    EXPECT_EQ(secret, Bytes(w.rsaPlain, w.rsaPlain + w.rsaPlainLength));
    EXPECT_EQ(Sm4(SGD_SM4_ECB, sessionKey, iv, plain, true, false), Bytes(w.ecb, w.ecb + 32));
    EXPECT_EQ(Sm4(SGD_SM4_CBC, sessionKey, iv, plain, true, false), Bytes(w.cbc, w.cbc + 32));
    const Bytes cbcMac = Sm4(SGD_SM4_CBC, macKey, iv, plain, true, false);
    EXPECT_EQ(Bytes(cbcMac.end() - 16, cbcMac.end()), Bytes(w.mac, w.mac + 16));
    EXPECT_EQ(Digest(EVP_sm3(), plain), Bytes(w.sm3, w.sm3 + 32));
    EXPECT_EQ(1, w.agreed);
    EXPECT_EQ(0u, SKF(SKF_CloseApplication)(w.app));
    EXPECT_EQ(0u, SKF(SKF_DisConnectDev)(w.dev));
}

INSTANTIATE_TEST_SUITE_P(Families, SkfContainers, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.name); });

}  // namespace
