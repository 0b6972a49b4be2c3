#include "algrithm/RSASoft.h"

#include <cstring>

#include <tomcrypt.h>
#include <tommath.h>

#include "algrithm/LtcMath.h"
#include "util/SecureMemory.h"

namespace {

// The work area every result is written to.
constexpr unsigned long kWorkArea = 2048;

int InitKey(rsa_key& key) {
    std::memset(&key, 0, sizeof(key));
    // LibTomCrypt creates the numbers through ltc_mp (LibTomMath), so rsa_free releases them.
    int err = ltc_init_multi(&key.e, &key.d, &key.N, &key.p, &key.q, &key.qP, &key.dP, &key.dQ, NULL);
    return err == CRYPT_OK ? CRYPT_OK : MP_MEM;
}

// With ltc_mp = ltm_desc every number of a LibTomCrypt key is a LibTomMath mp_int.
mp_int* Num(void* n) {
    return static_cast<mp_int*>(n);
}

// LibTomMath results in LibTomCrypt's numbering.
int ToCrypt(mp_err e) {
    switch (e) {
    case MP_OKAY: return CRYPT_OK;
    case MP_MEM: return CRYPT_MEM;
    case MP_VAL: return CRYPT_INVALID_ARG;
    default: return CRYPT_ERROR;
    }
}

int ReadField(void* number, const BYTE* field, size_t width) {
    return ToCrypt(mp_from_ubin(Num(number), field, width));
}

}  // namespace

int rsa_exptmod1(const unsigned char* in, unsigned long inLen, unsigned char* out, unsigned long* outLen,
                 int which, Rsa_key* key) {
    if (!key || !outLen || (!in && inLen) || (!out && *outLen)) return CRYPT_INVALID_ARG;
    if (which != PK_PRIVATE && which != PK_PUBLIC) return CRYPT_PK_INVALID_TYPE;
    if (which == PK_PRIVATE && key->type != PK_PRIVATE) return CRYPT_PK_NOT_PRIVATE;
    LtcUseTomMath();

    mp_int tmp, tmpa, tmpb, pq;
    int err = ToCrypt(mp_init_multi(&tmp, &tmpa, &tmpb, &pq, NULL));
    if (err != CRYPT_OK) return err;
    if (inLen) err = ToCrypt(mp_from_ubin(&tmp, in, inLen));
    if (err == CRYPT_OK && which == PK_PUBLIC) {
        if (mp_cmp(Num(key->N), &tmp) == MP_LT)
            err = CRYPT_PK_INVALID_SIZE;
        else
            err = ToCrypt(mp_exptmod(&tmp, Num(key->e), Num(key->N), &tmp));
    } else if (err == CRYPT_OK) {
        // An input not below p*q would be reduced mod N first and give the result of another
        // value; refuse it.
        err = ToCrypt(mp_mul(Num(key->p), Num(key->q), &pq));
        if (err == CRYPT_OK && mp_cmp(&tmp, &pq) != MP_LT) err = CRYPT_PK_INVALID_SIZE;
        if (err == CRYPT_OK) err = ToCrypt(mp_exptmod(&tmp, Num(key->dP), Num(key->p), &tmpa));
        if (err == CRYPT_OK) err = ToCrypt(mp_exptmod(&tmp, Num(key->dQ), Num(key->q), &tmpb));
        if (err == CRYPT_OK) err = ToCrypt(mp_sub(&tmpa, &tmpb, &tmp));
        if (err == CRYPT_OK) err = ToCrypt(mp_mulmod(&tmp, Num(key->qP), Num(key->p), &tmp));
        if (err == CRYPT_OK) err = ToCrypt(mp_mul(&tmp, Num(key->q), &tmp));
        if (err == CRYPT_OK) err = ToCrypt(mp_add(&tmp, &tmpb, &tmp));
    }
    if (err == CRYPT_OK) {
        const unsigned long size = static_cast<unsigned long>(mp_ubin_size(&tmp));
        // The result takes the input's length; it must neither overrun the room given nor start
        // before the output.
        if (*outLen < inLen || size > inLen) {
            err = CRYPT_BUFFER_OVERFLOW;
        } else {
            *outLen = inLen;
            if (inLen) std::memset(out, 0, inLen);
            if (size) err = ToCrypt(mp_to_ubin(&tmp, out + (inLen - size), size, nullptr));
        }
    }
    mp_clear_multi(&tmp, &tmpa, &tmpb, &pq, NULL);
    return err;
}

ULONG CRSASoft::RSA_Encrypt(const Struct_RSAPUBLICKEYBLOB* blob, const unsigned char* in, int inLen,
                            std::vector<unsigned char>& out) {
    if (!blob || inLen < 0 || (!in && inLen)) return CRYPT_INVALID_ARG;
    LtcUseTomMath();
    rsa_key key;
    int err = InitKey(key);
    if (err != CRYPT_OK) return static_cast<ULONG>(err);
    key.type = PK_PUBLIC;
    err = ReadField(key.N, blob->Modulus, sizeof(blob->Modulus));
    if (err == CRYPT_OK) err = ReadField(key.e, blob->PublicExponent, sizeof(blob->PublicExponent));
    std::vector<unsigned char> area(kWorkArea, 0);
    unsigned long len = kWorkArea;
    static const unsigned char kNone = 0;
    if (err == CRYPT_OK) err = rsa_exptmod(in ? in : &kNone, static_cast<unsigned long>(inLen), area.data(), &len,
                                           PK_PUBLIC, &key);
    if (err == CRYPT_OK) out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(len));
    rsa_free(&key);
    return static_cast<ULONG>(err);
}

ULONG CRSASoft::RSA_Decrypt(const Struct_RSAPRIVATEKEYBLOB* blob, const unsigned char* in, int inLen,
                            std::vector<unsigned char>& out) {
    if (!blob || inLen < 0 || (!in && inLen)) return CRYPT_INVALID_ARG;
    LtcUseTomMath();
    rsa_key key;
    int err = InitKey(key);
    if (err != CRYPT_OK) return static_cast<ULONG>(err);
    key.type = PK_PRIVATE;
    err = ReadField(key.N, blob->Modulus, sizeof(blob->Modulus));
    if (err == CRYPT_OK) err = ReadField(key.e, blob->PublicExponent, sizeof(blob->PublicExponent));
    if (err == CRYPT_OK) err = ReadField(key.p, blob->Prime1, sizeof(blob->Prime1));
    if (err == CRYPT_OK) err = ReadField(key.q, blob->Prime2, sizeof(blob->Prime2));
    if (err == CRYPT_OK) err = ReadField(key.dP, blob->Prime1Exponent, sizeof(blob->Prime1Exponent));
    if (err == CRYPT_OK) err = ReadField(key.dQ, blob->Prime2Exponent, sizeof(blob->Prime2Exponent));
    if (err == CRYPT_OK) err = ReadField(key.qP, blob->Coefficient, sizeof(blob->Coefficient));
    std::vector<unsigned char> area(kWorkArea, 0);
    unsigned long len = kWorkArea;
    if (err == CRYPT_OK) err = rsa_exptmod1(in, static_cast<unsigned long>(inLen), area.data(), &len, PK_PRIVATE, &key);
    if (err == CRYPT_OK) out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(len));
    SecureWipe(area.data(), area.size());
    rsa_free(&key);
    return static_cast<ULONG>(err);
}
