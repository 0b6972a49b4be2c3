/*
 * Wraps OpenSSL libcrypto for the emulated card's RSA, SM2, SM3 and block ciphers. It turns
 * big-endian byte strings into BIGNUM, EC_POINT and EVP_PKEY objects owned by unique_ptr deleters,
 * and turns results back into fixed-width strings. SM2 keys reach OpenSSL through Sm2Pkey, and
 * signatures and ciphertexts move between OpenSSL's DER and the card's raw layouts through small
 * DER helpers. RSA private work is done by hand from the CRT components. The public functions
 * report failure as false or an empty string.
 */
#include "emu/mass1/Mass1CardPkCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>

namespace mass1emu {
namespace {

constexpr size_t kSm2Bytes = 32;

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PctxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Pctx = std::unique_ptr<EVP_PKEY_CTX, PctxFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

Bn ToBn(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }
Bn NewBn() { return Bn(BN_new()); }

// Left-pads bn with zeros to exactly width bytes. BN_bn2binpad returns -1 when the number needs
// more room, so for example a 33-byte value asked for at width 32 gives false.
bool ToBytes(const BIGNUM* bn, size_t width, Bytes& out) {
    out.assign(width, 0);
    return BN_bn2binpad(bn, out.data(), static_cast<int>(width)) == static_cast<int>(width);
}

Group Sm2Group() { return Group(EC_GROUP_new_by_curve_name(NID_sm2)); }

// An EVP key of the SM2 curve from the parts known: d and/or the point.
Pkey Sm2Pkey(const Sm2Key& key) {
    // Works on a copy. A key holding only d gets its point derived here, and a key that still
    // lacks 32-byte coordinates after that is refused.
    Sm2Key full = key;
    if (!full.d.empty() && full.x.empty() && !Sm2Complete(full)) return nullptr;
    if (full.x.size() != kSm2Bytes || full.y.size() != kSm2Bytes) return nullptr;
    Bytes point{0x04};
    point.insert(point.end(), full.x.begin(), full.x.end());
    point.insert(point.end(), full.y.begin(), full.y.end());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    if (!bld) return nullptr;
    Bn d = full.d.empty() ? nullptr : ToBn(full.d);
    OSSL_PARAM* params = nullptr;
    bool ok = OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) == 1 &&
              OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1 &&
              (!d || OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d.get()) == 1) &&
              (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr;
    EVP_PKEY* raw = nullptr;
    if (ok) {
        Pctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
        // With d present the key is imported as a full pair; without it the key is public only,
        // which is why Sm2SignHash and Sm2Decrypt check d themselves.
        ok = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
             EVP_PKEY_fromdata(ctx.get(), &raw, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) == 1;
    }
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return Pkey(ok ? raw : nullptr);
}

// DER: one element of tag `tag` at `pos`, its content returned.
bool DerTake(const Bytes& der, size_t& pos, uint8_t tag, Bytes& content) {
    // Long-form lengths are accepted only with one or two length bytes, so contents are at most
    // 65535 bytes; a short-form length is taken as it is.
    if (pos + 2 > der.size() || der[pos] != tag) return false;
    size_t len = der[pos + 1];
    pos += 2;
    if (len & 0x80) {
        size_t count = len & 0x7F;
        if (count == 0 || count > 2 || pos + count > der.size()) return false;
        len = 0;
        for (size_t i = 0; i < count; ++i) len = len << 8 | der[pos++];
    }
    // The length is compared against the bytes left, so pos + len cannot wrap. With 10 bytes, pos
    // 2 and len 9, only 8 bytes remain and the element is refused.
    if (len > der.size() - pos) return false;
    content.assign(der.begin() + static_cast<long>(pos), der.begin() + static_cast<long>(pos + len));
    pos += len;
    return true;
}

// Writes the shortest length form below 65536: 0x7F gives 7F, 0x80 gives 81 80, and 0x100 gives 82
// 01 00.
void DerPut(Bytes& out, uint8_t tag, const Bytes& content) {
    out.push_back(tag);
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
}

// A non-negative INTEGER's content: no leading zeros beyond one before a high bit.
Bytes DerUnsigned(const Bytes& be) {
    // Skips leading zeros but always keeps the last byte, then adds a sign byte before a set top
    // bit. For example, 00 00 9A 01 becomes 00 9A 01, and all zeros become a single 00.
    size_t i = 0;
    while (i + 1 < be.size() && be[i] == 0) ++i;
    Bytes c(be.begin() + static_cast<long>(i), be.end());
    if (c.empty() || (c[0] & 0x80)) c.insert(c.begin(), 0);
    return c;
}

// An INTEGER's content as a number of `width` bytes.
bool FromDerUnsigned(const Bytes& c, size_t width, Bytes& out) {
    // Strips every leading zero, a sign byte included, refuses anything wider than width, then
    // left-pads. For example, a 33-byte content 00 C5 … gives its last 32 bytes.
    size_t i = 0;
    while (i < c.size() && c[i] == 0) ++i;
    if (c.size() - i > width) return false;
    out.assign(width - (c.size() - i), 0);
    out.insert(out.end(), c.begin() + static_cast<long>(i), c.end());
    return true;
}

// x̄ = 2^w + (x mod 2^w), w = 127 for the 256-bit SM2 order.
Bn XBar(const Bytes& x) {
    Bn b = ToBn(x);
    if (!b) return nullptr;
    // Bits of x from 127 upward are dropped, so an x whose low 127 bits equal 5 gives 2^127 + 5.
    BN_mask_bits(b.get(), 127);
    BN_set_bit(b.get(), 127);
    return b;
}

bool PointFrom(const EC_GROUP* g, const Bytes& x, const Bytes& y, EC_POINT* p, BN_CTX* ctx) {
    Bn bx = ToBn(x), by = ToBn(y);
    return bx && by && EC_POINT_set_affine_coordinates(g, p, bx.get(), by.get(), ctx) == 1;
}

bool SymmetricEcb(const EVP_CIPHER* cipher, const Bytes& key16, const Bytes& data, bool encrypt, Bytes& out) {
    // Padding is turned off below, so only whole 16-byte blocks are taken; empty data succeeds at
    // once with empty output.
    if (key16.size() != 16 || data.size() % 16 != 0) return false;
    out.assign(data.size(), 0);
    if (data.empty()) return true;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    int len1 = 0, len2 = 0;
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key16.data(), nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &len1, data.data(), static_cast<int>(data.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + len1, &len2) == 1 && static_cast<size_t>(len1 + len2) == data.size();
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Each key byte is XORed with mask before AES-128-ECB is applied, so key byte 00 becomes 5A under
// PlaceholderSm1Ecb and C3 under PlaceholderSsf33Ecb.
bool MaskedAesEcb(uint8_t mask, const Bytes& key16, const Bytes& data, bool encrypt, Bytes& out) {
    if (key16.size() != 16) return false;
    Bytes k(key16);
    for (auto& b : k) b ^= mask;
    return SymmetricEcb(EVP_aes_128_ecb(), k, data, encrypt, out);
}

}  // namespace

// --- RSA ---

bool RsaGenerate(unsigned bits, RsaCrt& key) {
    Pkey pk(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    if (!pk) return false;
    // n is padded to bits/8 bytes and the CRT parts to half of that, for example 128 and 64 bytes
    // for 1024 bits.
    const size_t k = bits / 8, half = k / 2;
    const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                           OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    Bytes* fields[] = {&key.n, &key.p, &key.q, &key.dp, &key.dq, &key.qinv};
    for (int i = 0; i < 6; ++i) {
        BIGNUM* raw = nullptr;
        // The BIGNUM returned is handed to Bn at once, so it is cleared and freed at the end of
        // each round or on early exit.
        if (EVP_PKEY_get_bn_param(pk.get(), names[i], &raw) != 1) return false;
        Bn b(raw);
        if (!ToBytes(b.get(), i == 0 ? k : half, *fields[i])) return false;
    }
    return true;
}

Bytes RsaModulus(const Bytes& p, const Bytes& q, size_t k) {
    Bn bp = ToBn(p), bq = ToBn(q), n = NewBn();
    BnCtx ctx(BN_CTX_new());
    Bytes out;
    if (!bp || !bq || !n || !ctx || BN_mul(n.get(), bp.get(), bq.get(), ctx.get()) != 1 || !ToBytes(n.get(), k, out))
        out.clear();
    return out;
}

bool RsaPublic(const Bytes& n, const Bytes& in, Bytes& out) {
    Bn bn = ToBn(n), m = ToBn(in), e = NewBn(), c = NewBn();
    BnCtx ctx(BN_CTX_new());
    // The input must be below n. The answer is padded to n's byte length as given, so leading
    // zeros of n are kept.
    if (!bn || !m || !e || !c || !ctx || BN_cmp(m.get(), bn.get()) >= 0) return false;
    BN_set_word(e.get(), 65537);
    return BN_mod_exp(c.get(), m.get(), e.get(), bn.get(), ctx.get()) == 1 && ToBytes(c.get(), n.size(), out);
}

bool RsaPrivateCrt(const RsaCrt& key, const Bytes& in, Bytes& out) {
    Bn p = ToBn(key.p), q = ToBn(key.q), dp = ToBn(key.dp), dq = ToBn(key.dq), qinv = ToBn(key.qinv);
    Bn c = ToBn(in), n = NewBn(), m1 = NewBn(), m2 = NewBn(), h = NewBn(), m = NewBn();
    BnCtx ctx(BN_CTX_new());
    if (!p || !q || !dp || !dq || !qinv || !c || !n || !m1 || !m2 || !h || !m || !ctx) return false;
    if (BN_is_zero(p.get()) || BN_is_zero(q.get())) return false;
    BN_CTX* x = ctx.get();
    // n is rebuilt from p and q only to bound the input; dP, dQ and qInv are used without any
    // check against p and q.
    if (BN_mul(n.get(), p.get(), q.get(), x) != 1 || BN_cmp(c.get(), n.get()) >= 0) return false;
    // Garner's recombination: m1 = c^dP mod p, m2 = c^dQ mod q, h = qInv·(m1 − m2) mod p, and m =
    // m2 + h·q. With p = 5, q = 7, qInv = 3, m1 = 3 and m2 = 2, this gives h = 3 and m = 23, which
    // is 3 mod 5 and 2 mod 7.
    bool ok = BN_mod_exp(m1.get(), c.get(), dp.get(), p.get(), x) == 1 &&
              BN_mod_exp(m2.get(), c.get(), dq.get(), q.get(), x) == 1 &&
              BN_mod_sub(h.get(), m1.get(), m2.get(), p.get(), x) == 1 &&
              BN_mod_mul(h.get(), h.get(), qinv.get(), p.get(), x) == 1 && BN_mul(m.get(), h.get(), q.get(), x) == 1 &&
              BN_add(m.get(), m.get(), m2.get()) == 1;
    return ok && ToBytes(m.get(), key.p.size() + key.q.size(), out);
}

// Wants 00 02, then nonzero padding, then a 00 separator at index 10 or later, which means at
// least eight padding bytes. Everything after the separator is the data, and it may be empty.
bool Pkcs1Type2Data(const Bytes& block, Bytes& data) {
    if (block.size() < 11 || block[0] != 0x00 || block[1] != 0x02) return false;
    size_t i = 2;
    while (i < block.size() && block[i] != 0) ++i;
    if (i == block.size() || i < 10) return false;
    data.assign(block.begin() + static_cast<long>(i + 1), block.end());
    return true;
}

// --- SM2 ---

bool Sm2Complete(Sm2Key& key) {
    // Writes the coordinates of d·G into x and y as 32 bytes each. A zero d is refused, and d is
    // not reduced by the order here.
    Group g = Sm2Group();
    BnCtx ctx(BN_CTX_new());
    Bn d = ToBn(key.d), x = NewBn(), y = NewBn();
    if (!g || !ctx || !d || !x || !y || BN_is_zero(d.get())) return false;
    Point pt(EC_POINT_new(g.get()));
    return pt && EC_POINT_mul(g.get(), pt.get(), d.get(), nullptr, nullptr, ctx.get()) == 1 &&
           EC_POINT_get_affine_coordinates(g.get(), pt.get(), x.get(), y.get(), ctx.get()) == 1 &&
           ToBytes(x.get(), kSm2Bytes, key.x) && ToBytes(y.get(), kSm2Bytes, key.y);
}

bool Sm2Generate(Sm2Key& key) {
    Group g = Sm2Group();
    Bn range = NewBn(), d = NewBn();
    if (!g || !range || !d) return false;
    // d in [1, n - 2]
    if (BN_copy(range.get(), EC_GROUP_get0_order(g.get())) == nullptr || BN_sub_word(range.get(), 2) != 1 ||
        BN_priv_rand_range(d.get(), range.get()) != 1 || BN_add_word(d.get(), 1) != 1)
        return false;
    // BN_priv_rand_range draws from [0, n − 3] and the +1 shifts that up. d is stored padded to 32
    // bytes before Sm2Complete fills in the point.
    if (!ToBytes(d.get(), kSm2Bytes, key.d)) return false;
    return Sm2Complete(key);
}

// e goes to EVP_PKEY_sign as the digest itself, with no Z computed here. The first call only sizes
// the DER buffer.
bool Sm2SignHash(const Sm2Key& key, const Bytes& e, Bytes& rs) {
    Pkey pk = Sm2Pkey(key);
    if (!pk || key.d.empty()) return false;
    Pctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pk.get(), nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &len, e.data(), e.size()) != 1)
        return false;
    Bytes der(len);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &len, e.data(), e.size()) != 1) return false;
    // Unwraps SEQUENCE { r, s }. The integers may carry a sign byte or be shorter than 32 bytes,
    // so both become exactly 32 bytes before they are joined.
    der.resize(len);
    size_t pos = 0;
    Bytes seq, r, s;
    if (!DerTake(der, pos, 0x30, seq)) return false;
    pos = 0;
    if (!DerTake(seq, pos, 0x02, r) || !DerTake(seq, pos, 0x02, s)) return false;
    Bytes r32, s32;
    if (!FromDerUnsigned(r, kSm2Bytes, r32) || !FromDerUnsigned(s, kSm2Bytes, s32)) return false;
    rs = r32;
    rs.insert(rs.end(), s32.begin(), s32.end());
    return true;
}

// Rebuilds OpenSSL's DER from r || s: each half becomes a minimal INTEGER, and both go inside a
// SEQUENCE. Any length of rs other than 64 is refused before the key is built.
bool Sm2VerifyHash(const Sm2Key& key, const Bytes& e, const Bytes& rs) {
    if (rs.size() != 2 * kSm2Bytes) return false;
    Pkey pk = Sm2Pkey(key);
    if (!pk) return false;
    Bytes seq, der;
    DerPut(seq, 0x02, DerUnsigned(Bytes(rs.begin(), rs.begin() + kSm2Bytes)));
    DerPut(seq, 0x02, DerUnsigned(Bytes(rs.begin() + kSm2Bytes, rs.end())));
    DerPut(der, 0x30, seq);
    Pctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pk.get(), nullptr));
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), der.data(), der.size(), e.data(), e.size()) == 1;
}

// Takes SEQUENCE { x, y, hash, ciphertext } with nothing trailing at either level and a 32-byte
// hash, and moves the hash to the end.
bool Sm2DerToRaw(const Bytes& der, Bytes& raw) {
    size_t pos = 0;
    Bytes seq, x, y, hash, c;
    if (!DerTake(der, pos, 0x30, seq) || pos != der.size()) return false;
    pos = 0;
    Bytes x32, y32;
    if (!DerTake(seq, pos, 0x02, x) || !DerTake(seq, pos, 0x02, y) || !DerTake(seq, pos, 0x04, hash) ||
        !DerTake(seq, pos, 0x04, c) || pos != seq.size() || hash.size() != 32)
        return false;
    if (!FromDerUnsigned(x, kSm2Bytes, x32) || !FromDerUnsigned(y, kSm2Bytes, y32)) return false;
    raw = x32;
    raw.insert(raw.end(), y32.begin(), y32.end());
    raw.insert(raw.end(), c.begin(), c.end());
    raw.insert(raw.end(), hash.begin(), hash.end());
    return true;
}

// C is whatever remains after the three 32-byte fields, so 112 raw bytes hold 16 bytes of C. The
// last 32 bytes are the hash, which is written before C.
bool Sm2RawToDer(const Bytes& raw, Bytes& der) {
    if (raw.size() < 3 * kSm2Bytes) return false;
    const size_t c2 = raw.size() - 3 * kSm2Bytes;
    auto at = [&](size_t from, size_t n) {
        return Bytes(raw.begin() + static_cast<long>(from), raw.begin() + static_cast<long>(from + n));
    };
    Bytes seq;
    DerPut(seq, 0x02, DerUnsigned(at(0, kSm2Bytes)));
    DerPut(seq, 0x02, DerUnsigned(at(kSm2Bytes, kSm2Bytes)));
    DerPut(seq, 0x04, at(2 * kSm2Bytes + c2, kSm2Bytes));
    DerPut(seq, 0x04, at(2 * kSm2Bytes, c2));
    der.clear();
    DerPut(der, 0x30, seq);
    return true;
}

bool Sm2Encrypt(const Sm2Key& key, const Bytes& plain, Bytes& raw) {
    Pkey pk = Sm2Pkey(key);
    if (!pk) return false;
    Pctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pk.get(), nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), plain.size()) != 1)
        return false;
    Bytes der(len);
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &len, plain.data(), plain.size()) != 1) return false;
    der.resize(len);
    return Sm2DerToRaw(der, raw);
}

// The first decrypt call only sizes the buffer, which may be larger than the plaintext, so plain
// is cut to the length the second call reports.
bool Sm2Decrypt(const Sm2Key& key, const Bytes& raw, Bytes& plain) {
    Bytes der;
    Pkey pk = Sm2Pkey(key);
    if (!pk || key.d.empty() || !Sm2RawToDer(raw, der)) return false;
    Pctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pk.get(), nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()) != 1)
        return false;
    plain.assign(len, 0);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, der.data(), der.size()) != 1) return false;
    plain.resize(len);
    return true;
}

Bytes Sm3(const Bytes& data) {
    Bytes out(32);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr) != 1 || n != 32) out.clear();
    return out;
}

// ENTL is the ID length in bits as two big-endian bytes, so a 16-byte ID gives 128, written 00 80.
// a, b and the generator are padded to 32 bytes, while x and y are appended as given.
Bytes Sm2Z(const Bytes& id, const Bytes& x, const Bytes& y) {
    Group g = Sm2Group();
    BnCtx ctx(BN_CTX_new());
    Bn p = NewBn(), a = NewBn(), b = NewBn(), gx = NewBn(), gy = NewBn();
    if (!g || !ctx || !p || !a || !b || !gx || !gy ||
        EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(g.get(), EC_GROUP_get0_generator(g.get()), gx.get(), gy.get(), ctx.get()) != 1)
        return {};
    size_t bits = id.size() * 8;
    Bytes m{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    m.insert(m.end(), id.begin(), id.end());
    for (const BIGNUM* v : {a.get(), b.get(), gx.get(), gy.get()}) {
        Bytes f;
        if (!ToBytes(v, kSm2Bytes, f)) return {};
        m.insert(m.end(), f.begin(), f.end());
    }
    m.insert(m.end(), x.begin(), x.end());
    m.insert(m.end(), y.begin(), y.end());
    return Sm3(m);
}

bool Sm2KeyExchange(const Bytes& d, const Bytes& r, const Bytes& rx, const Bytes& px, const Bytes& py,
                    const Bytes& peerRx, const Bytes& peerRy, const Bytes& zA, const Bytes& zB, size_t klen,
                    Bytes& key) {
    Group g = Sm2Group();
    BnCtx ctx(BN_CTX_new());
    if (!g || !ctx) return false;
    const BIGNUM* order = EC_GROUP_get0_order(g.get());
    Bn bd = ToBn(d), br = ToBn(r), x1 = XBar(rx), x2 = XBar(peerRx), t = NewBn(), vx = NewBn(), vy = NewBn();
    Point peer(EC_POINT_new(g.get())), peerR(EC_POINT_new(g.get())), v(EC_POINT_new(g.get()));
    if (!bd || !br || !x1 || !x2 || !t || !vx || !vy || !peer || !peerR || !v) return false;
    // t = (d + x̄1 · r) mod n; V = [t](P' + [x̄2]R')
    if (BN_mod_mul(t.get(), x1.get(), br.get(), order, ctx.get()) != 1 ||
        BN_mod_add(t.get(), t.get(), bd.get(), order, ctx.get()) != 1)
        return false;
    // Applied in the formula's order, in place in v: [x̄2]R' first, then adding P', then
    // multiplying by t. A point at infinity is refused before its coordinates are read.
    if (!PointFrom(g.get(), px, py, peer.get(), ctx.get()) ||
        !PointFrom(g.get(), peerRx, peerRy, peerR.get(), ctx.get()) ||
        EC_POINT_mul(g.get(), v.get(), nullptr, peerR.get(), x2.get(), ctx.get()) != 1 ||
        EC_POINT_add(g.get(), v.get(), v.get(), peer.get(), ctx.get()) != 1 ||
        EC_POINT_mul(g.get(), v.get(), nullptr, v.get(), t.get(), ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(g.get(), v.get()) ||
        EC_POINT_get_affine_coordinates(g.get(), v.get(), vx.get(), vy.get(), ctx.get()) != 1)
        return false;
    // zA always comes before zB whichever side runs this, so sponsor and responder hash the same
    // Z.
    Bytes z, fx, fy;
    if (!ToBytes(vx.get(), kSm2Bytes, fx) || !ToBytes(vy.get(), kSm2Bytes, fy)) return false;
    z = fx;
    z.insert(z.end(), fy.begin(), fy.end());
    z.insert(z.end(), zA.begin(), zA.end());
    z.insert(z.end(), zB.begin(), zB.end());
    // KDF: SM3(Z || ct) for ct = 1, 2, ... (32-bit big-endian), cut to klen.
    key.clear();
    // Each round adds 32 bytes, and the excess is cut off afterwards. klen 16 takes one round;
    // klen 40 takes two rounds and keeps 40 of the 64 bytes; klen 0 runs no round and returns
    // empty.
    for (uint32_t ct = 1; key.size() < klen; ++ct) {
        Bytes block(z);
        for (int s = 24; s >= 0; s -= 8) block.push_back(static_cast<uint8_t>(ct >> s));
        Bytes h = Sm3(block);
        if (h.empty()) return false;
        key.insert(key.end(), h.begin(), h.end());
    }
    key.resize(klen);
    return true;
}

// --- session-key ciphers ---

bool Sm4Ecb(const Bytes& key16, const Bytes& data, bool encrypt, Bytes& out) {
    return SymmetricEcb(EVP_sm4_ecb(), key16, data, encrypt, out);
}

// Differs from PlaceholderSsf33Ecb only in its mask, 0x5A against 0xC3.
bool PlaceholderSm1Ecb(const Bytes& key16, const Bytes& data, bool encrypt, Bytes& out) {
    return MaskedAesEcb(0x5A, key16, data, encrypt, out);
}

bool PlaceholderSsf33Ecb(const Bytes& key16, const Bytes& data, bool encrypt, Bytes& out) {
    return MaskedAesEcb(0xC3, key16, data, encrypt, out);
}

}  // namespace mass1emu
