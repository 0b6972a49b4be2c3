#include "algrithm/RSASoft.h"

#include <cstring>
#include <initializer_list>

#include <tomcrypt.h>
#include <tommath.h>

#include "algrithm/LtcMath.h"
#include "algrithm/RsaCrt.h"
#include "algrithm/RsaPublic.h"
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
mp_int* Num(void* n) { return static_cast<mp_int*>(n); }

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

// The significant bytes of a big-endian field.
size_t SignificantBytes(const BYTE* field, size_t width) {
    size_t skip = 0;
    while (skip < width && field[skip] == 0) ++skip;
    return width - skip;
}

// A LibTomMath number as big-endian bytes.
std::vector<unsigned char> Bytes(void* number) {
    std::vector<unsigned char> out(mp_ubin_size(Num(number)));
    if (!out.empty() && mp_to_ubin(Num(number), out.data(), out.size(), nullptr) != MP_OKAY) out.clear();
    return out;
}

// CRYPT_OK when the big-endian input is below N, else CRYPT_PK_INVALID_SIZE.
int BelowModulus(void* N, const unsigned char* in, size_t inLen) {
    mp_int x;
    int err = ToCrypt(mp_init(&x));
    if (err != CRYPT_OK) return err;
    if (inLen) err = ToCrypt(mp_from_ubin(&x, in, inLen));
    if (err == CRYPT_OK && mp_cmp(Num(N), &x) != MP_GT) err = CRYPT_PK_INVALID_SIZE;
    mp_clear(&x);
    return err;
}

}  // namespace

int rsa_exptmod1(const unsigned char* in, unsigned long inLen, unsigned char* out, unsigned long* outLen, int which,
                 Rsa_key* key) {
    if (!key || !outLen || (!in && inLen) || (!out && *outLen)) return CRYPT_INVALID_ARG;
    if (which != PK_PRIVATE && which != PK_PUBLIC) return CRYPT_PK_INVALID_TYPE;
    if (which == PK_PRIVATE && key->type != PK_PRIVATE) return CRYPT_PK_NOT_PRIVATE;
    LtcUseTomMath();

    if (which == PK_PRIVATE) {
        std::vector<unsigned char> p = Bytes(key->p), q = Bytes(key->q), dP = Bytes(key->dP), dQ = Bytes(key->dQ),
                                   qP = Bytes(key->qP), e = Bytes(key->e);
        const RsaCrtKey crt = {p.data(),  p.size(),  q.data(),  q.size(),  dP.data(), dP.size(),
                               dQ.data(), dQ.size(), qP.data(), qP.size(), e.data(),  e.size()};
        size_t room = *outLen;
        const int err = RsaCrtPrivate(crt, in, inLen, out, &room);
        if (err == CRYPT_OK) *outLen = static_cast<unsigned long>(room);
        for (auto* v : {&p, &q, &dP, &dQ, &qP}) SecureWipe(v->data(), v->size());
        return err;
    }

    // The Montgomery arithmetic takes the usual keys; LibTomMath takes any other.
    const std::vector<unsigned char> n = Bytes(key->N), e = Bytes(key->e);
    if (*outLen >= inLen) {
        const int fast = RsaPublicOp({n.data(), n.size(), e.data(), e.size()}, in, inLen, out, inLen);
        if (fast == CRYPT_OK) *outLen = inLen;
        if (fast != CRYPT_NOP) return fast;
    }

    mp_int tmp;
    int err = ToCrypt(mp_init(&tmp));
    if (err != CRYPT_OK) return err;
    if (inLen) err = ToCrypt(mp_from_ubin(&tmp, in, inLen));
    if (err == CRYPT_OK) {
        if (mp_cmp(Num(key->N), &tmp) != MP_GT)
            err = CRYPT_PK_INVALID_SIZE;
        else
            err = ToCrypt(mp_exptmod(&tmp, Num(key->e), Num(key->N), &tmp));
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
    mp_clear(&tmp);
    return err;
}

ULONG CRSASoft::RSA_Encrypt(const Struct_RSAPUBLICKEYBLOB* blob, const unsigned char* in, int inLen,
                            std::vector<unsigned char>& out) {
    if (!blob || inLen < 0 || (!in && inLen)) return CRYPT_INVALID_ARG;
    static const unsigned char kNone = 0;
    const unsigned char* input = in ? in : &kNone;

    // The Montgomery arithmetic takes the usual keys; LibTomCrypt's rsa_exptmod takes any other.
    const size_t nLen = SignificantBytes(blob->Modulus, sizeof(blob->Modulus));
    unsigned char result[sizeof(blob->Modulus)];
    const int fast =
        RsaPublicOp({blob->Modulus, sizeof(blob->Modulus), blob->PublicExponent, sizeof(blob->PublicExponent)}, input,
                    static_cast<size_t>(inLen), result, nLen);
    if (fast != CRYPT_NOP) {
        if (fast == CRYPT_OK) out.insert(out.end(), result, result + nLen);
        return static_cast<ULONG>(fast);
    }

    LtcUseTomMath();
    rsa_key key;
    int err = InitKey(key);
    if (err != CRYPT_OK) return static_cast<ULONG>(err);
    key.type = PK_PUBLIC;
    err = ReadField(key.N, blob->Modulus, sizeof(blob->Modulus));
    if (err == CRYPT_OK) err = ReadField(key.e, blob->PublicExponent, sizeof(blob->PublicExponent));
    // rsa_exptmod lets an input equal to N through (and answers 0); only inputs below N are
    // taken here, as on the Montgomery path.
    if (err == CRYPT_OK) err = BelowModulus(key.N, input, static_cast<size_t>(inLen));
    std::vector<unsigned char> area(kWorkArea, 0);
    unsigned long len = kWorkArea;
    if (err == CRYPT_OK)
        err = rsa_exptmod(input, static_cast<unsigned long>(inLen), area.data(), &len, PK_PUBLIC, &key);
    if (err == CRYPT_OK) out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(len));
    rsa_free(&key);
    return static_cast<ULONG>(err);
}

ULONG CRSASoft::RSA_Decrypt(const Struct_RSAPRIVATEKEYBLOB* blob, const unsigned char* in, int inLen,
                            std::vector<unsigned char>& out) {
    if (!blob || inLen < 0 || (!in && inLen)) return CRYPT_INVALID_ARG;
    // The private operation reads the blob's fields directly: p, q, dP, dQ, qInv and e (the
    // modulus and the private exponent play no part).
    const RsaCrtKey key = {
        blob->Prime1,         sizeof(blob->Prime1),         blob->Prime2,         sizeof(blob->Prime2),
        blob->Prime1Exponent, sizeof(blob->Prime1Exponent), blob->Prime2Exponent, sizeof(blob->Prime2Exponent),
        blob->Coefficient,    sizeof(blob->Coefficient),    blob->PublicExponent, sizeof(blob->PublicExponent)};
    std::vector<unsigned char> area(kWorkArea, 0);
    size_t len = kWorkArea;
    const int err = RsaCrtPrivate(key, in, static_cast<size_t>(inLen), area.data(), &len);
    if (err == CRYPT_OK) out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(len));
    SecureWipe(area.data(), area.size());
    return static_cast<ULONG>(err);
}
