// SM2 commands of the emulated Mass1 key (CLA A0): the temporary slot (A0 14 generate or export
// an item, A0 94 write one), generation in a key file (A0 12) and its public key (A0 16), sign
// (A0 98), verify (A0 18), encrypt (A0 1C), decrypt (A0 9C), the Z value (A0 0D), the key
// exchange (A0 1E, steps 1 to 8) and the opening of an SM2 envelope (A0 9A). Ciphertext is
// X || Y || C || HASH.
#include <algorithm>

#include "emu/mass1/Mass1CardKeys.h"

namespace mass1emu {
namespace {

using State = std::shared_ptr<Mass1KeyState>;

constexpr size_t kN = 32;
constexpr uint8_t kTagX = 0x58, kTagY = 0x59, kTagD = 0x45;

// SM2 key files: private 66 bytes ('E' 20 d, then room), public 68 bytes ('X' 20 x 'Y' 20 y).
bool IsSm2File(const File* f, bool& isPrivate) {
    if (!f) return false;
    isPrivate = f->type == 0x29;
    return (f->type == 0x29 && f->size == 66) || (f->type == 0x2A && f->size == 68);
}

Bytes Slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

void StoreD(File& f, const Bytes& d) {
    f.data[0] = kTagD;
    f.data[1] = 0x20;
    std::copy(d.begin(), d.end(), f.data.begin() + 2);
}

// The key that P1 P2 names: the slot (0) or a key file, completed as far as the file allows.
uint16_t KeyOf(Mass1Card& card, Mass1KeyState& s, uint16_t fid, bool needPrivate, Sm2Key& key) {
    if (fid == 0) {
        key.d = s.sm2.d;
        key.x = s.sm2.x;
        key.y = s.sm2.y;
        if (needPrivate) return key.d.empty() ? 0x6A88 : SW_OK;
        return key.x.empty() || key.y.empty() ? 0x6A88 : SW_OK;
    }
    File* f = KeyFileOf(card, fid);
    bool isPrivate = false;
    if (!IsSm2File(f, isPrivate)) return 0x6A82;
    if (isPrivate) {
        if (f->data[0] != kTagD) return 0x6A88;
        if (needPrivate && !card.Allowed(f->ac1)) return 0x6982;
        key.d = Slice(f->data, 2, kN);
        return Sm2Complete(key) ? SW_OK : 0x6F00;
    }
    if (needPrivate) return 0x6981;
    if (f->data[0] != kTagX || f->data[2 + kN] != kTagY) return 0x6A88;
    key.x = Slice(f->data, 2, kN);
    key.y = Slice(f->data, 4 + kN, kN);
    return SW_OK;
}

uint16_t Fid(const Apdu& a) { return static_cast<uint16_t>(a.p1 << 8 | a.p2); }

Response PublicAnswer(const Sm2Key& key) {
    Bytes out{kTagX, 0x20};
    out.insert(out.end(), key.x.begin(), key.x.end());
    out.push_back(kTagY);
    out.push_back(0x20);
    out.insert(out.end(), key.y.begin(), key.y.end());
    return Response::Ok(out);
}

// A0 14 00 00 00 generates a pair in the slot; A0 14 01|02|03 00 20 exports x, y or d.
Response TmpGenerateOrExport(Mass1KeyState& s, const Apdu& a) {
    if (a.p2 != 0 || a.hasLc) return Response::Sw(0x6A86);
    if (a.p1 == 0) {
        Sm2Key k;
        if (!Sm2Generate(k)) return Response::Sw(0x6F00);
        s.sm2.d = k.d;
        s.sm2.x = k.x;
        s.sm2.y = k.y;
        return Response::Ok();
    }
    const Bytes* item = a.p1 == 1 ? &s.sm2.x : a.p1 == 2 ? &s.sm2.y : a.p1 == 3 ? &s.sm2.d : nullptr;
    if (!item) return Response::Sw(0x6A86);
    if (item->empty()) return Response::Sw(0x6A88);
    if (!a.hasLe || a.le != kN) return Response::Sw(0x6C20);
    return Response::Ok(*item);
}

// A0 94 P1 00 22 tag 20 value: one item into the slot (P1 bit 7) or the selected key file.
Response WriteItem(Mass1Card& card, Mass1KeyState& s, const Apdu& a) {
    const uint8_t item = a.p1 & 0x7F;
    const uint8_t tags[] = {0, kTagX, kTagY, kTagD};
    if (a.p2 != 0 || item < 1 || item > 3) return Response::Sw(0x6A86);
    if (a.data.size() != 2 + kN || a.data[0] != tags[item] || a.data[1] != 0x20) return Response::Sw(0x6A80);
    Bytes value(a.data.begin() + 2, a.data.end());
    if (a.p1 & 0x80) {
        (item == 1 ? s.sm2.x : item == 2 ? s.sm2.y : s.sm2.d) = value;
        return Response::Ok();
    }
    File* f = card.currentEf;
    bool isPrivate = false;
    if (!IsSm2File(f, isPrivate) || isPrivate != (item == 3)) return Response::Sw(0x6981);
    if (!card.Allowed(f->ac2)) return Response::Sw(0x6982);
    if (isPrivate) {
        StoreD(*f, value);
    } else {
        size_t at = item == 1 ? 0 : 2 + kN;
        f->data[at] = tags[item];
        f->data[at + 1] = 0x20;
        std::copy(value.begin(), value.end(), f->data.begin() + static_cast<long>(at + 2));
    }
    return Response::Ok();
}

// A0 12 fH fL 00: a new pair in a private key file; its public key comes back.
Response GenerateInFile(Mass1Card& card, const Apdu& a) {
    File* f = KeyFileOf(card, Fid(a));
    bool isPrivate = false;
    if (!IsSm2File(f, isPrivate)) return Response::Sw(0x6A82);
    if (!isPrivate) return Response::Sw(0x6981);
    if (!card.Allowed(f->ac2)) return Response::Sw(0x6982);
    Sm2Key k;
    if (!Sm2Generate(k)) return Response::Sw(0x6F00);
    StoreD(*f, k.d);
    return PublicAnswer(k);
}

// A0 16 fH fL 44: the public key of a key file.
Response ExportPub(Mass1Card& card, Mass1KeyState& s, const Apdu& a) {
    if (Fid(a) == 0) return Response::Sw(0x6A82);
    Sm2Key k;
    uint16_t sw = KeyOf(card, s, Fid(a), false, k);
    return sw == SW_OK ? PublicAnswer(k) : Response::Sw(sw);
}

Response Sign(Mass1Card& card, Mass1KeyState& s, const Apdu& a) {
    if (a.data.size() != kN) return Response::Sw(0x6700);
    Sm2Key k;
    uint16_t sw = KeyOf(card, s, Fid(a), true, k);
    if (sw != SW_OK) return Response::Sw(sw);
    if (k.x.empty() && !Sm2Complete(k)) return Response::Sw(0x6F00);
    Bytes rs;
    return Sm2SignHash(k, a.data, rs) ? Response::Ok(rs) : Response::Sw(0x6F00);
}

// A0 18 fH fL 60 e r s: 90 00 for a valid signature.
Response Verify(Mass1Card& card, Mass1KeyState& s, const Apdu& a) {
    if (a.data.size() != 3 * kN) return Response::Sw(0x6700);
    Sm2Key k;
    uint16_t sw = KeyOf(card, s, Fid(a), false, k);
    if (sw != SW_OK) return Response::Sw(sw);
    k.d.clear();
    bool ok = Sm2VerifyHash(k, Slice(a.data, 0, kN), Slice(a.data, kN, 2 * kN));
    return ok ? Response::Ok() : Response::Sw(0x6988);
}

Response Encrypt(Mass1Card& card, Mass1KeyState& s, const Apdu& a) {
    if (a.data.empty()) return Response::Sw(0x6700);
    Sm2Key k;
    uint16_t sw = KeyOf(card, s, Fid(a), false, k);
    if (sw != SW_OK) return Response::Sw(sw);
    k.d.clear();
    Bytes raw;
    return Sm2Encrypt(k, a.data, raw) ? Response::Ok(raw) : Response::Sw(0x6F00);
}

Response Decrypt(Mass1Card& card, Mass1KeyState& s, const Apdu& a) {
    if (a.data.size() < 3 * kN) return Response::Sw(0x6700);
    Sm2Key k;
    uint16_t sw = KeyOf(card, s, Fid(a), true, k);
    if (sw != SW_OK) return Response::Sw(sw);
    Bytes plain;
    return Sm2Decrypt(k, a.data, plain) ? Response::Ok(plain) : Response::Sw(0x6A80);
}

// A0 0D 00 00 Lc ID: Z for the public key in the slot.
Response GetZ(Mass1KeyState& s, const Apdu& a) {
    if (a.p1 || a.p2 || a.data.empty()) return Response::Sw(0x6A86);
    if (s.sm2.x.empty() || s.sm2.y.empty()) return Response::Sw(0x6A88);
    Bytes z = Sm2Z(a.data, s.sm2.x, s.sm2.y);
    return z.empty() ? Response::Sw(0x6F00) : Response::Ok(z);
}

// A0 1E 01..07 00 Lc: the inputs; A0 1E 08 role 02 fH fL: the agreed key with file f's key.
Response KeyExchange(Mass1Card& card, Mass1KeyState& s, const Apdu& a) {
    const size_t sizes[] = {0, 2 * kN, kN, 2 * kN, 2 * kN, 2 * kN, kN, kN};
    if (a.p1 >= 1 && a.p1 <= 7) {
        if (a.p2 != 0) return Response::Sw(0x6A86);
        if (a.data.size() != sizes[a.p1]) return Response::Sw(0x6700);
        s.exchange[a.p1] = a.data;
        return Response::Ok();
    }
    if (a.p1 != 8 || a.p2 > 1 || a.data.size() != 2) return Response::Sw(0x6A86);
    for (int i = 1; i <= 7; ++i)
        if (s.exchange[i].size() != sizes[i]) return Response::Sw(0x6985);
    Sm2Key own;
    uint16_t sw = KeyOf(card, s, static_cast<uint16_t>(a.data[0] << 8 | a.data[1]), true, own);
    if (sw != SW_OK) return Response::Sw(sw);
    const Bytes& zOwn = s.exchange[6];
    const Bytes& zPeer = s.exchange[7];
    const bool sponsor = a.p2 == 1;
    Bytes key;
    bool ok = Sm2KeyExchange(own.d, s.exchange[2], Slice(s.exchange[3], 0, kN), Slice(s.exchange[4], 0, kN),
                             Slice(s.exchange[4], kN, kN), Slice(s.exchange[5], 0, kN), Slice(s.exchange[5], kN, kN),
                             sponsor ? zOwn : zPeer, sponsor ? zPeer : zOwn, s.agreedKeyLength, key);
    for (auto& e : s.exchange) e.clear();
    return ok ? Response::Ok(key) : Response::Sw(0x6A80);
}

// A0 9A fH fL Lc ciphertext: the session key of an SM2 envelope, kept on the card.
Response OpenEnvelope(Mass1Card& card, Mass1KeyState& s, const Apdu& a) {
    if (a.data.size() < 3 * kN) return Response::Sw(0x6700);
    Sm2Key k;
    uint16_t sw = KeyOf(card, s, Fid(a), true, k);
    if (sw != SW_OK) return Response::Sw(sw);
    Bytes key;
    if (!Sm2Decrypt(k, a.data, key)) return Response::Sw(0x6A80);
    s.sessionKey = key;
    return Response::Ok();
}

}  // namespace

void RegisterSm2Handlers(Mass1Card& card, const State& state) {
    card.RegisterHandler(0xA0, 0x14, [state](Mass1Card&, const Apdu& a) { return TmpGenerateOrExport(*state, a); });
    card.RegisterHandler(0xA0, 0x94, [state](Mass1Card& c, const Apdu& a) { return WriteItem(c, *state, a); });
    card.RegisterHandler(0xA0, 0x12, [](Mass1Card& c, const Apdu& a) { return GenerateInFile(c, a); });
    card.RegisterHandler(0xA0, 0x16, [state](Mass1Card& c, const Apdu& a) { return ExportPub(c, *state, a); });
    card.RegisterHandler(0xA0, 0x98, [state](Mass1Card& c, const Apdu& a) { return Sign(c, *state, a); });
    card.RegisterHandler(0xA0, 0x18, [state](Mass1Card& c, const Apdu& a) { return Verify(c, *state, a); });
    card.RegisterHandler(0xA0, 0x1C, [state](Mass1Card& c, const Apdu& a) { return Encrypt(c, *state, a); });
    card.RegisterHandler(0xA0, 0x9C, [state](Mass1Card& c, const Apdu& a) { return Decrypt(c, *state, a); });
    card.RegisterHandler(0xA0, 0x0D, [state](Mass1Card&, const Apdu& a) { return GetZ(*state, a); });
    card.RegisterHandler(0xA0, 0x1E, [state](Mass1Card& c, const Apdu& a) { return KeyExchange(c, *state, a); });
    card.RegisterHandler(0xA0, 0x9A, [state](Mass1Card& c, const Apdu& a) { return OpenEnvelope(c, *state, a); });
}

}  // namespace mass1emu
