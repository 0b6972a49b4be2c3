// The card's SM2 commands. The SM2 arithmetic is the emulators' shared libcrypto code.
#include "emu/mass1/Mass1CardPkCrypto.h"
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardFields.h"

namespace mass2emu {

namespace {

using namespace fields;

// The card cipher record of a raw ciphertext X || Y || C || HASH: bit length, X, Y, HASH, the
// cipher length and the cipher.
Bytes CipherRecord(const Bytes& raw) {
    Bytes out;
    Put32(out, 256);
    out.insert(out.end(), raw.begin(), raw.begin() + 64);
    out.insert(out.end(), raw.end() - 32, raw.end());
    Put32(out, static_cast<uint32_t>(raw.size() - 96));
    out.insert(out.end(), raw.begin() + 64, raw.end() - 32);
    return out;
}

// A cipher record without its bit length at `at` (X, Y, HASH, length, cipher) as the raw form.
bool ReadCipher(const Bytes& d, size_t& at, Bytes& raw) {
    if (d.size() < at + 100) return false;
    Bytes xy = Take(d, at, 64), hash = Take(d, at, 32);
    size_t n = U32(d, at);
    at += 4;
    if (d.size() - at < n) return false;
    raw = xy;
    Bytes c = Take(d, at, n);
    raw.insert(raw.end(), c.begin(), c.end());
    raw.insert(raw.end(), hash.begin(), hash.end());
    return true;
}

mass1emu::Sm2Key KeyOf(const CardContainer& c, int which) {
    mass1emu::Sm2Key k;
    k.d = c.eccD[which];
    k.x = c.eccX[which];
    k.y = c.eccY[which];
    return k;
}

// A session key of `algId` enciphered under `key` and kept for the container; its identifier and
// the cipher record, or a status word.
Response NewWrappedKey(Mass2Card& card, uint16_t app, uint16_t con, uint32_t algId, const mass1emu::Sm2Key& key,
                       bool withId) {
    Bytes value = RandomBytes(16), raw;
    uint16_t id = card.NewSessionKey(algId, value, app, con);
    if (!id) return Response::Sw(0x6A80);
    if (!mass1emu::Sm2Encrypt(key, value, raw)) return Response::Sw(0x6A80);
    Bytes out = CipherRecord(raw);
    if (withId) {
        out.push_back(static_cast<uint8_t>(id >> 8));
        out.push_back(static_cast<uint8_t>(id));
    }
    return Response::Ok(out);
}

// 80 70: app, con, bits; a new signing key pair in the container; X || Y.
Response GenEccKeyPair(Mass2Card& card, const Apdu& a) {
    if (a.data.size() != 8) return Response::Sw(0x6700);
    CardApplication* app = nullptr;
    CardContainer* c = card.ContainerAt(a.data, 0, &app);
    if (!c) return Response::Sw(0x6A88);
    if (uint16_t sw = Mass2Card::NeedUser(*app); sw != SW_OK) return Response::Sw(sw);
    if (U32(a.data, 4) != 256) return Response::Sw(0x6A80);
    mass1emu::Sm2Key key;
    if (!mass1emu::Sm2Generate(key)) return Response::Sw(0x6F00);
    c->eccD[0] = key.d;
    c->eccX[0] = key.x;
    c->eccY[0] = key.y;
    c->type = 2;
    c->signKeyWord = 1;
    Bytes out = key.x;
    out.insert(out.end(), key.y.begin(), key.y.end());
    return Response::Ok(out);
}

// 80 72: app, con, key algorithm, symmetric algorithm, bits, the wrapping key's cipher record
// (without bit length) under the signing key, the exchange public key, and the exchange private
// key enciphered in ECB under the wrapped key. Installs the exchange pair.
Response ImportEccKeyPair(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    CardApplication* app = nullptr;
    CardContainer* c = card.ContainerAt(d, 0, &app);
    if (!c) return Response::Sw(0x6A88);
    if (uint16_t sw = Mass2Card::NeedUser(*app); sw != SW_OK) return Response::Sw(sw);
    if (d.size() < 16 || U32(d, 12) != 256) return Response::Sw(0x6700);
    const uint32_t symAlg = U32(d, 8);
    size_t at = 16;
    Bytes raw, wrapped;
    mass1emu::Sm2Key pub;
    if (!ReadCipher(d, at, raw) || !ReadPublic(d, at, pub) || d.size() != at + 4 + 32 || U32(d, at) != 32)
        return Response::Sw(0x6700);
    at += 4;
    Bytes encrypted = Take(d, at, 32), symKey, priv;
    if (c->eccD[0].empty()) return Response::Sw(0x6A88);
    if (!mass1emu::Sm2Decrypt(KeyOf(*c, 0), raw, symKey) || symKey.size() != 16) return Response::Sw(0x6A80);
    if (!SessionBlock(symAlg >> 8, symKey, encrypted, false, priv)) return Response::Sw(0x6A80);
    mass1emu::Sm2Key installed;
    installed.d = priv;
    if (!mass1emu::Sm2Complete(installed) || installed.x != pub.x || installed.y != pub.y) return Response::Sw(0x6A80);
    c->eccD[1] = installed.d;
    c->eccX[1] = installed.x;
    c->eccY[1] = installed.y;
    c->type = 2;
    c->exchKeyWord = 1;
    return Response::Ok();
}

// 80 74 mode: app, con, [identifier length and identifier when mode is 1], data. Mode 1 signs
// SM3(Z || data) with Z from the identifier and the signing key; other modes sign the 32-byte
// digest given. Bit length, r, s.
Response EccSignData(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    CardApplication* app = nullptr;
    CardContainer* c = card.ContainerAt(d, 0, &app);
    if (!c) return Response::Sw(0x6A88);
    if (uint16_t sw = Mass2Card::NeedUser(*app); sw != SW_OK) return Response::Sw(sw);
    if (c->eccD[0].empty()) return Response::Sw(0x6A88);
    size_t at = 4;
    Bytes e;
    if (a.p1 == 1) {
        if (d.size() < at + 4 || d.size() - at - 4 < U32(d, at)) return Response::Sw(0x6700);
        size_t n = U32(d, at);
        at += 4;
        Bytes id = Take(d, at, n), z = mass1emu::Sm2Z(id, c->eccX[0], c->eccY[0]);
        z.insert(z.end(), d.begin() + static_cast<long>(at), d.end());
        e = mass1emu::Sm3(z);
    } else {
        e.assign(d.begin() + static_cast<long>(at), d.end());
        if (e.size() != 32) return Response::Sw(0x6700);
    }
    Bytes rs;
    if (!mass1emu::Sm2SignHash(KeyOf(*c, 0), e, rs)) return Response::Sw(0x6F00);
    Bytes out;
    Put32(out, 256);
    out.insert(out.end(), rs.begin(), rs.end());
    return Response::Ok(out);
}

// 80 76: public key, length (4), the 32-byte hash, r, s.
Response EccVerify(Mass2Card&, const Apdu& a) {
    const Bytes& d = a.data;
    size_t at = 0;
    mass1emu::Sm2Key key;
    if (!ReadPublic(d, at, key) || d.size() < at + 4) return Response::Sw(0x6700);
    size_t n = U32(d, at);
    at += 4;
    if (d.size() != at + n + 64) return Response::Sw(0x6700);
    Bytes e = Take(d, at, n), rs = Take(d, at, 64);
    return mass1emu::Sm2VerifyHash(key, e, rs) ? Response::Ok() : Response::Sw(0x6988);
}

// 80 7D: app, con, a cipher record with its bit length; decrypted with the exchange key.
Response EccDecrypt(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    CardApplication* app = nullptr;
    CardContainer* c = card.ContainerAt(d, 0, &app);
    if (!c) return Response::Sw(0x6A88);
    if (uint16_t sw = Mass2Card::NeedUser(*app); sw != SW_OK) return Response::Sw(sw);
    if (c->eccD[1].empty()) return Response::Sw(0x6A88);
    size_t at = 8;
    Bytes raw, plain;
    if (d.size() < at || U32(d, 4) != 256 || !ReadCipher(d, at, raw) || at != d.size()) return Response::Sw(0x6700);
    if (!mass1emu::Sm2Decrypt(KeyOf(*c, 1), raw, plain)) return Response::Sw(0x6A80);
    Bytes out;
    Put32(out, static_cast<uint32_t>(plain.size()));
    out.insert(out.end(), plain.begin(), plain.end());
    return Response::Ok(out);
}

// 80 78: app, con, public key, algorithm; a new session key of the container enciphered under
// the public key: the cipher record, then the key's identifier.
Response EccExportSessionKey(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    CardContainer* c = card.ContainerAt(d, 0);
    if (!c) return Response::Sw(0x6A88);
    size_t at = 4;
    mass1emu::Sm2Key key;
    if (!ReadPublic(d, at, key) || d.size() != at + 4) return Response::Sw(0x6700);
    return NewWrappedKey(card, U16(d, 0), c->id, U32(d, at), key, true);
}

// 80 80: app, con, key identifier, public key; that session key enciphered under the public key.
Response EccExportSessionKeyEx(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    CardContainer* c = card.ContainerAt(d, 0);
    if (!c || d.size() < 6) return Response::Sw(0x6A88);
    auto it = card.sessionKeys.find(U16(d, 4));
    if (it == card.sessionKeys.end() || it->second.app != U16(d, 0) || it->second.con != c->id)
        return Response::Sw(0x6A88);
    size_t at = 6;
    mass1emu::Sm2Key key;
    Bytes raw;
    if (!ReadPublic(d, at, key) || at != d.size()) return Response::Sw(0x6700);
    if (!mass1emu::Sm2Encrypt(key, it->second.key, raw)) return Response::Sw(0x6A80);
    return Response::Ok(CipherRecord(raw));
}

// 80 7A: public key, length (4), data; the cipher record with its bit length.
Response ExtEccEncrypt(Mass2Card&, const Apdu& a) {
    const Bytes& d = a.data;
    size_t at = 0;
    mass1emu::Sm2Key key;
    if (!ReadPublic(d, at, key) || d.size() < at + 4 || d.size() != at + 4 + U32(d, at)) return Response::Sw(0x6700);
    at += 4;
    Bytes plain(d.begin() + static_cast<long>(at), d.end()), raw;
    if (plain.empty() || !mass1emu::Sm2Encrypt(key, plain, raw)) return Response::Sw(0x6A80);
    return Response::Ok(CipherRecord(raw));
}

// 80 7C: private key, then X, Y, HASH, length (4), cipher; plaintext length (4) and plaintext.
Response ExtEccDecrypt(Mass2Card&, const Apdu& a) {
    const Bytes& d = a.data;
    size_t at = 0;
    mass1emu::Sm2Key key;
    Bytes raw, plain;
    if (!ReadPrivate(d, at, key) || !ReadCipher(d, at, raw) || at != d.size()) return Response::Sw(0x6700);
    if (!mass1emu::Sm2Decrypt(key, raw, plain)) return Response::Sw(0x6A80);
    Bytes out;
    Put32(out, static_cast<uint32_t>(plain.size()));
    out.insert(out.end(), plain.begin(), plain.end());
    return Response::Ok(out);
}

// 80 7E: private key, length (4), the 32-byte hash; r || s.
Response ExtEccSign(Mass2Card&, const Apdu& a) {
    const Bytes& d = a.data;
    size_t at = 0;
    mass1emu::Sm2Key key;
    if (!ReadPrivate(d, at, key) || d.size() < at + 4 || d.size() != at + 4 + U32(d, at)) return Response::Sw(0x6700);
    at += 4;
    Bytes e(d.begin() + static_cast<long>(at), d.end()), rs;
    if (e.size() != 32 || !mass1emu::Sm2SignHash(key, e, rs)) return Response::Sw(0x6A80);
    return Response::Ok(rs);
}

// 80 88 which: app, con; bit length (4), then X, Y for an SM2 key or the modulus and the
// exponent for an RSA key.
Response ExportPublicKey(Mass2Card& card, const Apdu& a) {
    if (a.data.size() != 4 || a.p1 > 1) return Response::Sw(0x6A86);
    CardContainer* c = card.ContainerAt(a.data, 0);
    if (!c) return Response::Sw(0x6A88);
    Bytes out;
    const CardContainer::Rsa& rsa = c->rsa[a.p1];
    if (!rsa.n.empty()) {
        Put32(out, static_cast<uint32_t>(rsa.n.size() * 8));
        out.insert(out.end(), rsa.n.begin(), rsa.n.end());
        out.insert(out.end(), rsa.e.begin(), rsa.e.end());
        return Response::Ok(out);
    }
    if (c->eccX[a.p1].empty()) return Response::Sw(0x6A88);
    Put32(out, 256);
    out.insert(out.end(), c->eccX[a.p1].begin(), c->eccX[a.p1].end());
    out.insert(out.end(), c->eccY[a.p1].begin(), c->eccY[a.p1].end());
    return Response::Ok(out);
}

}  // namespace

void RegisterEccCommands(Mass2Card& card) {
    card.RegisterHandler(0x70, GenEccKeyPair);
    card.RegisterHandler(0x72, ImportEccKeyPair);
    card.RegisterHandler(0x74, EccSignData);
    card.RegisterHandler(0x76, EccVerify);
    card.RegisterHandler(0x78, EccExportSessionKey);
    card.RegisterHandler(0x7A, ExtEccEncrypt);
    card.RegisterHandler(0x7C, ExtEccDecrypt);
    card.RegisterHandler(0x7D, EccDecrypt);
    card.RegisterHandler(0x7E, ExtEccSign);
    card.RegisterHandler(0x80, EccExportSessionKeyEx);
    card.RegisterHandler(0x88, ExportPublicKey);
}

}  // namespace mass2emu
