#pragma once
// A logged-in read-write session over one emulated Mass1 key, with helpers for the mechanism
// operations' tests: RSA key pairs on the key (their public numbers handed to OpenSSL), secret
// session keys, and one-call wrappers of the C_ functions.
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "P11KeyFixture.h"

namespace p11test {

using Bytes = std::vector<unsigned char>;

inline CK_BBOOL kTrueValue = CK_TRUE;
inline CK_BBOOL kFalseValue = CK_FALSE;

struct RsaFree {
    void operator()(RSA* rsa) const { RSA_free(rsa); }
};
using RsaPtr = std::unique_ptr<RSA, RsaFree>;

class P11Session : public P11Keys {
protected:
    // The key the session is opened on (slot 0x100).
    virtual void AddToken() { AddKey("a"); }

    void SetUp() override {
        P11Keys::SetUp();
        AddToken();
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        h = Open();
        ASSERT_EQ(Login(h), CKR_OK);
    }

    Bytes Read(CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type, CK_RV expected = CKR_OK) {
        return ReadAttribute(h, obj, type, expected);
    }

    // An RSA key pair generated on the key into container "MyCon"; the public numbers as an
    // OpenSSL key.
    RsaPtr RsaPair(CK_ULONG bits, CK_OBJECT_HANDLE* pub, CK_OBJECT_HANDLE* prv) {
        const std::string label = "MyCon&RSAKey2";
        std::vector<CK_ATTRIBUTE> pubT = {Attr(CKA_LABEL, label), Attr(CKA_MODULUS_BITS, bits)};
        std::vector<CK_ATTRIBUTE> prvT = {Attr(CKA_PRIVATE, kTrueValue)};
        CK_MECHANISM m{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        EXPECT_EQ(C_GenerateKeyPair(h, &m, pubT.data(), static_cast<CK_ULONG>(pubT.size()), prvT.data(),
                                    static_cast<CK_ULONG>(prvT.size()), pub, prv),
                  CKR_OK);
        const Bytes n = Read(*pub, CKA_MODULUS);
        const Bytes e = Read(*pub, CKA_PUBLIC_EXPONENT);
        RsaPtr rsa(RSA_new());
        RSA_set0_key(rsa.get(), BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr),
                     BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr), nullptr);
        return rsa;
    }

    // A secret session key made by C_GenerateKey, extractable unless the template says otherwise.
    CK_OBJECT_HANDLE Secret(CK_MECHANISM_TYPE mech, std::vector<CK_ATTRIBUTE> tmpl = {}) {
        bool hasExtractable = false;
        for (const CK_ATTRIBUTE& a : tmpl) hasExtractable |= a.type == CKA_EXTRACTABLE;
        if (!hasExtractable) tmpl.push_back(Attr(CKA_EXTRACTABLE, kTrueValue));
        CK_MECHANISM m{mech, nullptr, 0};
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(C_GenerateKey(h, &m, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), &key), CKR_OK);
        return key;
    }

    // One-part operations through the C_ functions with a buffer of `room` bytes; the output, or
    // empty with the result in *rv.
    Bytes Encrypt(const CK_MECHANISM& m, CK_OBJECT_HANDLE key, const Bytes& in, CK_RV* rv = nullptr,
                  size_t room = 1024) {
        return Run(true, m, key, in, rv, room);
    }
    Bytes Decrypt(const CK_MECHANISM& m, CK_OBJECT_HANDLE key, const Bytes& in, CK_RV* rv = nullptr,
                  size_t room = 1024) {
        return Run(false, m, key, in, rv, room);
    }
    Bytes Sign(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const Bytes& in, CK_RV* rvOut = nullptr) {
        CK_MECHANISM m{type, nullptr, 0};
        CK_RV rv = C_SignInit(h, &m, key);
        Bytes out(512);
        CK_ULONG len = static_cast<CK_ULONG>(out.size());
        if (rv == CKR_OK) rv = C_Sign(h, Data(in), static_cast<CK_ULONG>(in.size()), out.data(), &len);
        if (rvOut)
            *rvOut = rv;
        else
            EXPECT_EQ(rv, CKR_OK);
        if (rv != CKR_OK) return {};
        out.resize(len);
        return out;
    }
    CK_RV Verify(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const Bytes& in, const Bytes& signature) {
        CK_MECHANISM m{type, nullptr, 0};
        CK_RV rv = C_VerifyInit(h, &m, key);
        if (rv != CKR_OK) return rv;
        return C_Verify(h, Data(in), static_cast<CK_ULONG>(in.size()), Data(signature),
                        static_cast<CK_ULONG>(signature.size()));
    }

    static CK_BYTE_PTR Data(const Bytes& b) {
        static CK_BYTE nothing = 0;
        return b.empty() ? &nothing : const_cast<CK_BYTE_PTR>(b.data());
    }

    CK_SESSION_HANDLE h = 0;

private:
    Bytes Run(bool encrypt, const CK_MECHANISM& m, CK_OBJECT_HANDLE key, const Bytes& in, CK_RV* rvOut, size_t room) {
        CK_MECHANISM copy = m;
        CK_RV rv = encrypt ? C_EncryptInit(h, &copy, key) : C_DecryptInit(h, &copy, key);
        Bytes out(room);
        CK_ULONG len = static_cast<CK_ULONG>(out.size());
        if (rv == CKR_OK) {
            rv = encrypt ? C_Encrypt(h, Data(in), static_cast<CK_ULONG>(in.size()), out.data(), &len)
                         : C_Decrypt(h, Data(in), static_cast<CK_ULONG>(in.size()), out.data(), &len);
        }
        if (rvOut)
            *rvOut = rv;
        else
            EXPECT_EQ(rv, CKR_OK);
        if (rv != CKR_OK) return {};
        out.resize(len);
        return out;
    }
};

}  // namespace p11test
