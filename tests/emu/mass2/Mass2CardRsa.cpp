// The card's RSA commands: key pairs in containers, the private-key operation, verification,
// session keys wrapped for a public key, the raw public-key operation. The arithmetic is
// libcrypto's (the shared emulator code and Mass2CardCrypto).
#include <algorithm>

#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardFields.h"

namespace mass2emu {

namespace {

using namespace fields;

// A function, not a static: the card keeps answering while a program exits.
Bytes Exponent65537() { return {0x00, 0x01, 0x00, 0x01}; }

mass1emu::RsaCrt Crt(const CardContainer::Rsa& k) {
    mass1emu::RsaCrt c;
    c.n = k.n;
    c.p = k.p;
    c.q = k.q;
    c.dp = k.dp;
    c.dq = k.dq;
    c.qinv = k.qinv;
    return c;
}

// An RSA public key at `at`: bit length (4 bytes), the modulus of bits/8 bytes, the exponent (4).
bool ReadRsaPublic(const Bytes& d, size_t& at, Bytes& n, Bytes& e) {
    if (d.size() < at + 4) return false;
    uint32_t bits = U32(d, at);
    if (bits == 0 || bits % 8 || bits > 2048 || d.size() - at - 4 < bits / 8 + 4) return false;
    at += 4;
    n = Take(d, at, bits / 8);
    e = Take(d, at, 4);
    return true;
}

// `value` in a PKCS#1 type 2 block under the public key; false when it does not fit.
bool Wrap(const Bytes& n, const Bytes& e, const Bytes& value, Bytes& wrapped) {
    Bytes block;
    return Pkcs1Type2Pad(value, n.size(), block) && RsaPublicExp(n, e, block, wrapped);
}

// 80 54: app, con, bits (2); a new signing pair in the container; the modulus, then the exponent.
Response GenRsaKeyPair(Mass2Card& card, const Apdu& a) {
    if (a.data.size() != 6) return Response::Sw(0x6700);
    CardApplication* app = nullptr;
    CardContainer* c = card.ContainerAt(a.data, 0, &app);
    if (!c) return Response::Sw(0x6A88);
    if (uint16_t sw = Mass2Card::NeedUser(*app); sw != SW_OK) return Response::Sw(sw);
    const unsigned bits = U16(a.data, 4);
    if (bits != 1024 && bits != 2048) return Response::Sw(0x6A80);
    mass1emu::RsaCrt key;
    if (!mass1emu::RsaGenerate(bits, key)) return Response::Sw(0x6F00);
    c->rsa[0] = {key.n, Exponent65537(), key.p, key.q, key.dp, key.dq, key.qinv};
    c->type = 1;
    c->signKeyWord = 1;
    Bytes out = key.n;
    const Bytes e = Exponent65537();
    out.insert(out.end(), e.begin(), e.end());
    return Response::Ok(out);
}

// 80 56: app, con, symmetric algorithm (4), wrapped key length (4) and key (PKCS#1 type 2 under
// the signing key), key word (4), enciphered key length (4) and the PKCS#1 RSAPrivateKey in
// DER, padded (PKCS#7) and enciphered in ECB under the wrapped key. Installs the exchange pair.
Response ImportRsaKeyPair(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    CardApplication* app = nullptr;
    CardContainer* c = card.ContainerAt(d, 0, &app);
    if (!c) return Response::Sw(0x6A88);
    if (uint16_t sw = Mass2Card::NeedUser(*app); sw != SW_OK) return Response::Sw(sw);
    size_t at = 4;
    Bytes wrapped, encrypted;
    if (d.size() < at + 4) return Response::Sw(0x6700);
    const uint32_t symAlg = U32(d, at);
    at += 4;
    if (!ReadId(d, at, wrapped) || d.size() < at + 4) return Response::Sw(0x6700);
    at += 4;  // the key word
    if (!ReadId(d, at, encrypted) || at != d.size()) return Response::Sw(0x6700);
    if (c->rsa[0].n.empty()) return Response::Sw(0x6A88);
    Bytes block, symKey, der;
    if (!mass1emu::RsaPrivateCrt(Crt(c->rsa[0]), wrapped, block) || !mass1emu::Pkcs1Type2Data(block, symKey) ||
        symKey.size() != 16 || encrypted.empty() || encrypted.size() % 16)
        return Response::Sw(0x6A80);
    for (size_t i = 0; i < encrypted.size(); i += 16) {
        Bytes out;
        if (!SessionBlock(
                symAlg >> 8, symKey,
                Bytes(encrypted.begin() + static_cast<long>(i), encrypted.begin() + static_cast<long>(i + 16)), false,
                out))
            return Response::Sw(0x6A80);
        der.insert(der.end(), out.begin(), out.end());
    }
    const uint8_t pad = der.back();
    if (pad == 0 || pad > 16 || pad > der.size()) return Response::Sw(0x6A80);
    der.resize(der.size() - pad);
    CardContainer::Rsa k;
    if (!RsaKeyFromDer(der, k.n, k.e, k.p, k.q, k.dp, k.dq, k.qinv)) return Response::Sw(0x6A80);
    c->rsa[1] = k;
    c->type = 1;
    c->exchKeyWord = 1;
    return Response::Ok();
}

// 80 58 02 which: app, con, a block of the modulus' length; the raw private-key operation with
// the signing (P2 0) or exchange (P2 1) key.
Response RsaSignData(Mass2Card& card, const Apdu& a) {
    if (a.p1 != 2 || a.p2 > 1) return Response::Sw(0x6A86);
    CardApplication* app = nullptr;
    CardContainer* c = card.ContainerAt(a.data, 0, &app);
    if (!c) return Response::Sw(0x6A88);
    if (uint16_t sw = Mass2Card::NeedUser(*app); sw != SW_OK) return Response::Sw(sw);
    const CardContainer::Rsa& key = c->rsa[a.p2];
    if (key.n.empty()) return Response::Sw(0x6A88);
    Bytes in(a.data.begin() + 4, a.data.end()), out;
    if (in.size() != key.n.size()) return Response::Sw(0x6700);
    if (!mass1emu::RsaPrivateCrt(Crt(key), in, out)) return Response::Sw(0x6A80);
    return Response::Ok(out);
}

// 80 5E 02 00: public key, data length (4), data, signature length (2), signature. The signature
// opened with the public key must be the data itself (a whole block) or the data in a PKCS#1
// type 1 block.
Response RsaVerify(Mass2Card&, const Apdu& a) {
    const Bytes& d = a.data;
    size_t at = 0;
    Bytes n, e, data;
    if (!ReadRsaPublic(d, at, n, e) || !ReadId(d, at, data) || d.size() < at + 2 || d.size() != at + 2 + U16(d, at))
        return Response::Sw(0x6700);
    at += 2;
    Bytes signature(d.begin() + static_cast<long>(at), d.end()), opened;
    if (signature.size() != n.size() || !RsaPublicExp(n, e, signature, opened)) return Response::Sw(0x6988);
    const bool whole = data.size() == n.size() && opened == data;
    return whole || opened == Pkcs1Type1Pad(data, n.size()) ? Response::Ok() : Response::Sw(0x6988);
}

// 80 5A: app, con, algorithm (4), public key; a new session key of the container: its
// identifier (2), then the key in a PKCS#1 type 2 block under the public key.
Response RsaExportSessionKey(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    CardContainer* c = card.ContainerAt(d, 0);
    if (!c) return Response::Sw(0x6A88);
    size_t at = 8;
    Bytes n, e;
    if (d.size() < at || !ReadRsaPublic(d, at, n, e) || at != d.size()) return Response::Sw(0x6700);
    Bytes value = RandomBytes(16), wrapped;
    if (!Wrap(n, e, value, wrapped)) return Response::Sw(0x6A80);
    uint16_t id = card.NewSessionKey(U32(d, 4), value, U16(d, 0), c->id);
    if (!id) return Response::Sw(0x6A80);
    Bytes out;
    Put16(out, id);
    out.insert(out.end(), wrapped.begin(), wrapped.end());
    return Response::Ok(out);
}

// 80 5C: app, con, key identifier (2), public key; that session key wrapped under the key.
Response RsaExportSessionKeyEx(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    CardContainer* c = card.ContainerAt(d, 0);
    if (!c || d.size() < 6) return Response::Sw(0x6A88);
    auto it = card.sessionKeys.find(U16(d, 4));
    if (it == card.sessionKeys.end() || it->second.app != U16(d, 0) || it->second.con != c->id)
        return Response::Sw(0x6A88);
    size_t at = 6;
    Bytes n, e, wrapped;
    if (!ReadRsaPublic(d, at, n, e) || at != d.size()) return Response::Sw(0x6700);
    if (!Wrap(n, e, it->second.key, wrapped)) return Response::Sw(0x6A80);
    return Response::Ok(wrapped);
}

// 80 60: public key, length (4), data of at most the modulus' length; the raw public-key
// operation, the modulus' length of bytes.
Response ExtRsaPubKeyOperation(Mass2Card&, const Apdu& a) {
    const Bytes& d = a.data;
    size_t at = 0;
    Bytes n, e, data, out;
    if (!ReadRsaPublic(d, at, n, e) || !ReadId(d, at, data) || at != d.size()) return Response::Sw(0x6700);
    if (data.size() > n.size()) return Response::Sw(0x6700);
    if (!RsaPublicExp(n, e, data, out)) return Response::Sw(0x6A80);
    return Response::Ok(out);
}

}  // namespace

void RegisterRsaCommands(Mass2Card& card) {
    card.RegisterHandler(0x54, GenRsaKeyPair);
    card.RegisterHandler(0x56, ImportRsaKeyPair);
    card.RegisterHandler(0x58, RsaSignData);
    card.RegisterHandler(0x5A, RsaExportSessionKey);
    card.RegisterHandler(0x5C, RsaExportSessionKeyEx);
    card.RegisterHandler(0x5E, RsaVerify);
    card.RegisterHandler(0x60, ExtRsaPubKeyOperation);
}

}  // namespace mass2emu
