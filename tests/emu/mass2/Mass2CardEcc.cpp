// The card's SM2 commands. The SM2 arithmetic is the emulators' shared libcrypto code.
#include "emu/mass1/Mass1CardPkCrypto.h"
#include "emu/mass2/Mass2Card.h"

namespace mass2emu {

namespace {

uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint32_t U32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}
Bytes Take(const Bytes& d, size_t& at, size_t n) {
    Bytes out(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
    at += n;
    return out;
}

CardContainer* ContainerOf(Mass2Card& card, const Bytes& d) {
    if (d.size() < 4) return nullptr;
    CardApplication* app = card.AppById(U16(d, 0));
    if (!app) return nullptr;
    for (auto& c : app->containers)
        if (c.id == U16(d, 2)) return &c;
    return nullptr;
}

// A public key BitLen (4), X, Y of 256 bits at `at`.
bool ReadPublic(const Bytes& d, size_t& at, mass1emu::Sm2Key& key) {
    if (d.size() < at + 4 + 64 || U32(d, at) != 256) return false;
    at += 4;
    key.x = Take(d, at, 32);
    key.y = Take(d, at, 32);
    return true;
}

bool ReadPrivate(const Bytes& d, size_t& at, mass1emu::Sm2Key& key) {
    if (d.size() < at + 4 + 32 || U32(d, at) != 256) return false;
    at += 4;
    key.d = Take(d, at, 32);
    return mass1emu::Sm2Complete(key);
}

// 80 70: app, con, bits; a new signing key pair in the container; X || Y.
Response GenEccKeyPair(Mass2Card& card, const Apdu& a) {
    if (a.data.size() != 8) return Response::Sw(0x6700);
    CardContainer* c = ContainerOf(card, a.data);
    if (!c) return Response::Sw(0x6A88);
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

// 80 7A: public key, length (4), data; the cipher record with its bit length.
Response ExtEccEncrypt(Mass2Card&, const Apdu& a) {
    const Bytes& d = a.data;
    size_t at = 0;
    mass1emu::Sm2Key key;
    if (!ReadPublic(d, at, key) || d.size() < at + 4 || d.size() != at + 4 + U32(d, at)) return Response::Sw(0x6700);
    at += 4;
    Bytes plain(d.begin() + static_cast<long>(at), d.end()), raw;
    if (plain.empty() || !mass1emu::Sm2Encrypt(key, plain, raw)) return Response::Sw(0x6A80);
    // raw: X || Y || C || HASH.
    Bytes out;
    Put32(out, 256);
    out.insert(out.end(), raw.begin(), raw.begin() + 64);
    out.insert(out.end(), raw.end() - 32, raw.end());
    Put32(out, static_cast<uint32_t>(raw.size() - 96));
    out.insert(out.end(), raw.begin() + 64, raw.end() - 32);
    return Response::Ok(out);
}

// 80 7C: private key, then X, Y, HASH, length (4), cipher; plaintext length (4) and plaintext.
Response ExtEccDecrypt(Mass2Card&, const Apdu& a) {
    const Bytes& d = a.data;
    size_t at = 0;
    mass1emu::Sm2Key key;
    if (!ReadPrivate(d, at, key) || d.size() < at + 100) return Response::Sw(0x6700);
    Bytes xy = Take(d, at, 64), hash = Take(d, at, 32);
    size_t n = U32(d, at);
    at += 4;
    if (d.size() != at + n) return Response::Sw(0x6700);
    Bytes raw = xy, plain;
    raw.insert(raw.end(), d.begin() + static_cast<long>(at), d.end());
    raw.insert(raw.end(), hash.begin(), hash.end());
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

// 80 88 which: app, con; bit length (4), X, Y.
Response ExportPublicKey(Mass2Card& card, const Apdu& a) {
    if (a.data.size() != 4 || a.p1 > 1) return Response::Sw(0x6A86);
    CardContainer* c = ContainerOf(card, a.data);
    if (!c) return Response::Sw(0x6A88);
    if (c->eccX[a.p1].empty()) return Response::Sw(0x6A88);
    Bytes out;
    Put32(out, 256);
    out.insert(out.end(), c->eccX[a.p1].begin(), c->eccX[a.p1].end());
    out.insert(out.end(), c->eccY[a.p1].begin(), c->eccY[a.p1].end());
    return Response::Ok(out);
}

}  // namespace

void RegisterEccCommands(Mass2Card& card) {
    card.RegisterHandler(0x70, GenEccKeyPair);
    card.RegisterHandler(0x76, EccVerify);
    card.RegisterHandler(0x7A, ExtEccEncrypt);
    card.RegisterHandler(0x7C, ExtEccDecrypt);
    card.RegisterHandler(0x7E, ExtEccSign);
    card.RegisterHandler(0x88, ExportPublicKey);
}

}  // namespace mass2emu
