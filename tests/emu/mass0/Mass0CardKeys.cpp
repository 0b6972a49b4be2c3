// The Mass0 card's RSA and SM2 instructions, with the arithmetic of OpenSSL's libcrypto.
#include <algorithm>

#include "emu/mass0/Mass0Card.h"
#include "emu/mass1/Mass1CardPkCrypto.h"

namespace mass0emu {

namespace {

using mass1emu::RsaCrt;
using mass1emu::Sm2Key;

// Both take n bytes from the end or from the start and assume n <= d.size(); every caller checks
// the size first.
Bytes Tail(const Bytes& d, size_t n) { return Bytes(d.end() - static_cast<long>(n), d.end()); }
Bytes Head(const Bytes& d, size_t n) { return Bytes(d.begin(), d.begin() + static_cast<long>(n)); }

// The public file is a fixed 9-byte header, then n as a record, then a fixed 7-byte exponent
// record. The record's two-byte length is little-endian and counts n plus one. For a 128-byte n
// the length bytes are 81 00 and the file is 9 + 2 + 128 + 7 = 146 bytes, the size RsaGenerateInto
// treats as 1024 bits.
Bytes PublicFile(const RsaCrt& k) {
    Bytes f = {0xC1, 0x06, 0xC0, 0x08, 0x13, 0x00, 0x00, 0x02, 0xC1};
    const size_t len = k.n.size() + 1;
    f.push_back(static_cast<uint8_t>(len & 0xFF));
    f.push_back(static_cast<uint8_t>(len >> 8));
    f.insert(f.end(), k.n.begin(), k.n.end());
    const uint8_t e[] = {0xC1, 0x05, 0x00, 0x00, 0x01, 0x00, 0x01};
    f.insert(f.end(), e, e + sizeof(e));
    return f;
}

// The private file is a fixed 8-byte header, then q, p, qinv, dq and dp in that order. Each is
// written as C2, a little-endian length of its size plus one, and its bytes. With 64-byte
// components the file is 8 + 5 × 67 = 343 bytes.
Bytes PrivateFile(const RsaCrt& k) {
    Bytes f = {0xC2, 0x06, 0xC1, 0x08, 0x13, 0x00, 0x00, 0x05};
    for (const Bytes* c : {&k.q, &k.p, &k.qinv, &k.dq, &k.dp}) {
        const size_t len = c->size() + 1;
        f.push_back(0xC2);
        f.push_back(static_cast<uint8_t>(len & 0xFF));
        f.push_back(static_cast<uint8_t>(len >> 8));
        f.insert(f.end(), c->begin(), c->end());
    }
    return f;
}

// The components of a private key file as the card reads them; false when the file does not
// hold five whole records.
bool ReadPrivateFile(const Bytes& f, RsaCrt& k) {
    if (f.size() < 8 || f[0] != 0xC2) return false;
    // Records start after the 8-byte header, in the order PrivateFile writes them. Each length
    // counts one byte more than the component, so a length of 0x41 yields 64 bytes and moves `at`
    // on by 3 + 64.
    size_t at = 8;
    Bytes* order[] = {&k.q, &k.p, &k.qinv, &k.dq, &k.dp};
    for (Bytes* c : order) {
        if (at + 3 > f.size() || f[at] != 0xC2) return false;
        const size_t len = static_cast<size_t>(f[at + 1] | f[at + 2] << 8);
        if (len < 1 || at + 3 + len - 1 > f.size()) return false;
        c->assign(f.begin() + static_cast<long>(at + 3), f.begin() + static_cast<long>(at + 2 + len));
        at += 2 + len;
    }
    return true;
}

bool ReadPublicFile(const Bytes& f, Bytes& n) {
    if (f.size() < 11 || f[0] != 0xC1 || f[8] != 0xC1) return false;
    // The length of n sits at offsets 9-10, little-endian and one more than n's size, and n itself
    // starts at offset 11, as PublicFile writes it.
    const size_t len = static_cast<size_t>(f[9] | f[10] << 8);
    if (len < 1 || 11 + len - 1 > f.size()) return false;
    n.assign(f.begin() + 11, f.begin() + static_cast<long>(10 + len));
    return true;
}

// Resolves P1P2 as a file id and checks its type and its read right. On failure, sw carries 6A82,
// 6981 or 6982 and the result is null.
Ef* KeyFile(Mass0Card& card, uint8_t p1, uint8_t p2, uint8_t type, Bytes& sw) {
    Ef* ef = card.FindEf(static_cast<uint16_t>(p1 << 8 | p2));
    if (!ef) {
        sw = Sw(0x6A82);
        return nullptr;
    }
    if (ef->type != type) {
        sw = Sw(0x6981);
        return nullptr;
    }
    if (!card.RightMet(ef->readRight)) {
        sw = Sw(0x6982);
        return nullptr;
    }
    return ef;
}

// The data names the private EF, then the public EF, and both must already exist at their final
// sizes. The key length follows the public file's size: 146 bytes gives 1024 bits, anything else
// 2048. If a generated file's size differs, both EFs stay untouched and the answer is 6A84.
Bytes RsaGenerateInto(Mass0Card& card, const Bytes& d) {
    if (d.size() != 4) return Sw(0x6700);
    Ef* priv = card.FindEf(static_cast<uint16_t>(d[0] << 8 | d[1]));
    Ef* pub = card.FindEf(static_cast<uint16_t>(d[2] << 8 | d[3]));
    if (!priv || !pub) return Sw(0x6A82);
    if (priv->type != 11 || pub->type != 10) return Sw(0x6981);
    if (!card.RightMet(priv->writeRight) || !card.RightMet(pub->writeRight)) return Sw(0x6982);
    const unsigned bits = pub->data.size() == 146 ? 1024 : 2048;
    RsaCrt k;
    if (!mass1emu::RsaGenerate(bits, k)) return Sw(0x6F00);
    Bytes pf = PublicFile(k), sf = PrivateFile(k);
    if (pf.size() != pub->data.size() || sf.size() != priv->data.size()) return Sw(0x6A84);
    pub->data = pf;
    priv->data = sf;
    return Ok();
}

Bytes RsaExportable(Mass0Card& card, uint8_t p1, uint8_t p2, unsigned le) {
    // P1 1 generates a fresh pair (P2 00 for 1024 bits, 01 for 2048) and keeps its components by
    // number. P1 2 to 7 read from the last pair, or answer 6985 if there is none. Le must equal
    // the component's size; otherwise 6Cxx gives the size's low byte, so a 128-byte modulus gives
    // 6C80 and a 256-byte one 6C00.
    if (p1 < 1 || p1 > 7 || p2 > 1) return Sw(0x6A86);
    if (p1 == 1) {
        RsaCrt k;
        if (!mass1emu::RsaGenerate(p2 == 0 ? 1024 : 2048, k)) return Sw(0x6F00);
        card.exportPair = {
            {1, {0x00, 0x01, 0x00, 0x01}}, {2, k.n}, {3, k.p}, {4, k.q}, {5, k.dp}, {6, k.dq}, {7, k.qinv}};
    }
    auto it = card.exportPair.find(p1);
    if (it == card.exportPair.end()) return Sw(0x6985);
    if (le != it->second.size()) return Sw(static_cast<uint16_t>(0x6C00 | (it->second.size() & 0xFF)));
    return Ok(it->second);
}

Bytes RsaPrivate(Mass0Card& card, uint8_t p1, uint8_t p2, const Bytes& d) {
    Bytes sw;
    Ef* ef = KeyFile(card, p1, p2, 11, sw);
    if (!ef) return sw;
    RsaCrt k;
    if (!ReadPrivateFile(ef->data, k)) return Sw(0x6A80);
    // The file holds no modulus, so it is rebuilt from p and q at twice p's length. The input must
    // be exactly that long.
    k.n = mass1emu::RsaModulus(k.p, k.q, k.p.size() * 2);
    Bytes out;
    if (d.size() != k.n.size() || !mass1emu::RsaPrivateCrt(k, d, out)) return Sw(0x6A80);
    return Ok(out);
}

Bytes RsaPublic(Mass0Card& card, uint8_t p1, uint8_t p2, const Bytes& d) {
    Bytes sw;
    Ef* ef = KeyFile(card, p1, p2, 10, sw);
    if (!ef) return sw;
    Bytes n, out;
    // The input must be exactly as long as the stored modulus.
    if (!ReadPublicFile(ef->data, n) || d.size() != n.size() || !mass1emu::RsaPublic(n, d, out)) return Sw(0x6A80);
    return Ok(out);
}

// SM2 key files are transparent EFs: the public file X || Y (64 bytes), the private file d.
bool Sm2FromFile(Mass0Card& card, uint8_t p1, uint8_t p2, bool isPrivate, Sm2Key& key, Bytes& sw) {
    // Both SM2 files have type 0 and are read under their read right. A size other than 32 or 64
    // bytes gives 6981.
    Ef* ef = KeyFile(card, p1, p2, 0, sw);
    if (!ef) return false;
    if (isPrivate) {
        if (ef->data.size() != 32) {
            sw = Sw(0x6981);
            return false;
        }
        key.d = ef->data;
        // The comma expression sets sw to 6A80 only when Sm2Complete rejects d.
        return mass1emu::Sm2Complete(key) || (sw = Sw(0x6A80), false);
    }
    if (ef->data.size() != 64) {
        sw = Sw(0x6981);
        return false;
    }
    key.x = Head(ef->data, 32);
    key.y = Tail(ef->data, 32);
    return true;
}

// As for RSA, the data names the two target EFs, which must already have the SM2 sizes. X and Y go
// into the public file in that order.
Bytes Sm2GenerateInto(Mass0Card& card, const Bytes& d) {
    if (d.size() != 4) return Sw(0x6700);
    Ef* priv = card.FindEf(static_cast<uint16_t>(d[0] << 8 | d[1]));
    Ef* pub = card.FindEf(static_cast<uint16_t>(d[2] << 8 | d[3]));
    if (!priv || !pub) return Sw(0x6A82);
    if (priv->data.size() != 32 || pub->data.size() != 64) return Sw(0x6981);
    if (!card.RightMet(priv->writeRight) || !card.RightMet(pub->writeRight)) return Sw(0x6982);
    Sm2Key k;
    if (!mass1emu::Sm2Generate(k)) return Sw(0x6F00);
    priv->data = k.d;
    pub->data = k.x;
    pub->data.insert(pub->data.end(), k.y.begin(), k.y.end());
    return Ok();
}

}  // namespace

Bytes KeyCommand(Mass0Card& card, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& d, bool hasLc, unsigned le) {
    // P1 = P2 = 00 means the key travels at the end of the data; any other P1P2 names a key file
    // that Sm2FromFile reads.
    const bool withKey = p1 == 0 && p2 == 0;
    Sm2Key key;
    Bytes sw, out;
    switch (ins) {
    // With data, B6 generates into the two named EFs; without data, it serves the exportable pair
    // by P1.
    case 0xB6: return hasLc ? RsaGenerateInto(card, d) : RsaExportable(card, p1, p2, le);
    case 0xB8: return RsaPrivate(card, p1, p2, d);
    case 0xBA: return RsaPublic(card, p1, p2, d);
    case 0xF2: return Sm2GenerateInto(card, d);
    case 0xF4: {  // data [, X, Y]
        Bytes plain = d;
        if (withKey) {
            // With the key inline, the last 64 bytes are X and Y, and everything before them is
            // the plaintext, which may be empty.
            if (d.size() < 64) return Sw(0x6700);
            key.x = Bytes(d.end() - 64, d.end() - 32);
            key.y = Tail(d, 32);
            plain = Head(d, d.size() - 64);
        } else if (!Sm2FromFile(card, p1, p2, false, key, sw)) {
            return sw;
        }
        if (!mass1emu::Sm2Encrypt(key, plain, out)) return Sw(0x6A80);
        return Ok(out);
    }
    case 0xF5: {  // X, Y, C, HASH [, d]
        Bytes raw = d;
        if (withKey) {
            // The last 32 bytes are d, and what precedes them must still be at least 96 bytes.
            if (d.size() < 32 + 96) return Sw(0x6700);
            key.d = Tail(d, 32);
            if (!mass1emu::Sm2Complete(key)) return Sw(0x6A80);
            raw = Head(d, d.size() - 32);
        } else if (!Sm2FromFile(card, p1, p2, true, key, sw)) {
            return sw;
        }
        if (raw.size() < 96 || !mass1emu::Sm2Decrypt(key, raw, out)) return Sw(0x6A80);
        return Ok(out);
    }
    case 0xF6: {  // e [, d]
        Bytes e = d;
        if (withKey) {
            if (d.size() < 32) return Sw(0x6700);
            key.d = Tail(d, 32);
            if (!mass1emu::Sm2Complete(key)) return Sw(0x6A80);
            e = Head(d, d.size() - 32);
        } else if (!Sm2FromFile(card, p1, p2, true, key, sw)) {
            return sw;
        }
        if (!mass1emu::Sm2SignHash(key, e, out)) return Sw(0x6A80);
        return Ok(out);
    }
    case 0xF7: {  // e, r, s [, X, Y]
        Bytes rest = d;
        if (withKey) {
            if (d.size() < 128) return Sw(0x6700);
            key.x = Bytes(d.end() - 64, d.end() - 32);
            key.y = Tail(d, 32);
            rest = Head(d, d.size() - 64);
        } else if (!Sm2FromFile(card, p1, p2, false, key, sw)) {
            return sw;
        }
        // The last 64 bytes are r and s, and everything before them is e. A signature that does
        // not verify answers 6988.
        if (rest.size() < 64) return Sw(0x6700);
        const Bytes rs = Tail(rest, 64);
        const Bytes e = Head(rest, rest.size() - 64);
        return mass1emu::Sm2VerifyHash(key, e, rs) ? Ok() : Sw(0x6988);
    }
    default: return Sw(0x6D00);
    }
}

}  // namespace mass0emu
