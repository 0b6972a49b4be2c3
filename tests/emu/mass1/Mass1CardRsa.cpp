// RSA commands of the emulated Mass1 key (CLA A0): the temporary slot (A0 04 generate or export a
// component, A0 84 import one), generation in a key file (A0 02), the modulus of a key file
// (A0 06), the public and private operations (A0 08, A0 88) and the envelope opening (A0 8A).
// RSA-2048 blocks travel in parts told apart by P1 flags: 0x40 first half of the input, 0x80 the
// rest of the input (the answer's first half comes back), 0xC0 the rest of the answer.
#include <algorithm>

#include "emu/mass1/Mass1CardKeys.h"

namespace mass1emu {
namespace {

using State = std::shared_ptr<Mass1KeyState>;

constexpr uint8_t kFirst = 0x40, kSecond = 0x80, kLast = 0xC0;

// Headers of the key components by import code (P1 without its slot bit).
struct Component {
    unsigned bits;
    int index;  // 0 modulus (first half for RSA-2048), 1 second modulus half, 2..6 p q dP dQ qInv
    uint8_t tag, len;
    size_t size;
};

bool ComponentOf(uint8_t code, Component& c) {
    static const Component table[] = {
        {1024, 0, 0x6E, 0x80, 128}, {1024, 2, 0x70, 0x40, 64},  {1024, 3, 0x71, 0x40, 64},  {1024, 4, 0x50, 0x40, 64},
        {1024, 5, 0x51, 0x40, 64},  {1024, 6, 0x49, 0x40, 64},  {2048, 0, 0x6F, 0x00, 128}, {2048, 1, 0x6F, 0x00, 128},
        {2048, 2, 0x72, 0x80, 128}, {2048, 3, 0x73, 0x80, 128}, {2048, 4, 0x53, 0x80, 128}, {2048, 5, 0x54, 0x80, 128},
        {2048, 6, 0x52, 0x80, 128},
    };
    if (code < 1 || code > 13) return false;
    c = table[code - 1];
    return true;
}

Bytes* CrtField(RsaCrt& k, int index) {
    switch (index) {
    case 2: return &k.p;
    case 3: return &k.q;
    case 4: return &k.dp;
    case 5: return &k.dq;
    case 6: return &k.qinv;
    default: return nullptr;
    }
}

// The RSA key a key file holds: its size and whether it is private; 0 when it is none.
unsigned RsaBits(const File* f, bool& isPrivate) {
    if (!f) return 0;
    isPrivate = f->type == 0x29;
    if (f->type == 0x29 && f->size == 330) return 1024;
    if (f->type == 0x29 && f->size == 650) return 2048;
    if (f->type == 0x2A && f->size == 130) return 1024;
    if (f->type == 0x2A && f->size == 258) return 2048;
    return 0;
}

const uint8_t kTags1024[5] = {0x70, 0x71, 0x50, 0x51, 0x49};
const uint8_t kTags2048[5] = {0x72, 0x73, 0x53, 0x54, 0x52};

// Component i (0..4) of a private key file: its header, then its value.
size_t PrivateOffset(unsigned bits, int i) { return static_cast<size_t>(i) * (2 + bits / 16); }

void StoreComponent(File& f, unsigned bits, int i, const Bytes& value) {
    size_t at = PrivateOffset(bits, i);
    f.data[at] = (bits == 1024 ? kTags1024 : kTags2048)[i];
    f.data[at + 1] = bits == 1024 ? 0x40 : 0x80;
    std::copy(value.begin(), value.end(), f.data.begin() + static_cast<long>(at + 2));
}

bool LoadCrt(const File& f, unsigned bits, RsaCrt& k) {
    const size_t half = bits / 16;
    for (int i = 0; i < 5; ++i) {
        size_t at = PrivateOffset(bits, i);
        if (f.data[at] != (bits == 1024 ? kTags1024 : kTags2048)[i]) return false;
        *CrtField(k, i + 2) =
            Bytes(f.data.begin() + static_cast<long>(at + 2), f.data.begin() + static_cast<long>(at + 2 + half));
    }
    k.n = RsaModulus(k.p, k.q, bits / 8);
    return !k.n.empty();
}

bool LoadPublic(const File& f, unsigned bits, Bytes& n) {
    if (f.data[0] != (bits == 1024 ? 0x6E : 0x6F)) return false;
    n.assign(f.data.begin() + 2, f.data.begin() + 2 + bits / 8);
    return true;
}

bool CrtComplete(const RsaCrt& k) {
    return !k.p.empty() && !k.q.empty() && !k.dp.empty() && !k.dq.empty() && !k.qinv.empty();
}

// The key a command addresses: the temporary slot (file identifier 0) or a key file, with the
// part flag of an RSA-2048 command.
struct RsaRef {
    unsigned bits = 0;
    uint8_t part = 0;
    uint16_t fid = 0;  // 0 for the slot
    File* file = nullptr;
    bool isPrivate = false;
};

uint16_t Resolve(Mass1Card& card, const Apdu& a, RsaRef& ref) {
    if (a.p2 == 0 && (a.p1 & 0x3F) == 0) {
        ref.bits = (a.p1 & 0xC0) ? 2048 : 1024;
        ref.part = a.p1 & 0xC0;
        return SW_OK;
    }
    uint16_t whole = static_cast<uint16_t>(a.p1 << 8 | a.p2);
    if (File* f = KeyFileOf(card, whole)) {
        if (RsaBits(f, ref.isPrivate) == 1024) {
            ref.bits = 1024;
            ref.fid = whole;
            ref.file = f;
            return SW_OK;
        }
    }
    uint16_t masked = static_cast<uint16_t>((a.p1 & 0x3F) << 8 | a.p2);
    File* f = KeyFileOf(card, masked);
    if (!f || RsaBits(f, ref.isPrivate) != 2048 || !(a.p1 & 0xC0)) return 0x6A82;
    ref.bits = 2048;
    ref.part = a.p1 & 0xC0;
    ref.fid = masked;
    ref.file = f;
    return SW_OK;
}

RsaSlot& SlotOf(Mass1KeyState& s, unsigned bits) { return bits == 1024 ? s.rsa1024 : s.rsa2048; }

// The public modulus of the key addressed.
uint16_t ModulusOf(Mass1KeyState& s, const RsaRef& ref, Bytes& n) {
    if (!ref.file) {
        RsaSlot& slot = SlotOf(s, ref.bits);
        if (!slot.key.n.empty()) {
            n = slot.key.n;
            return SW_OK;
        }
        if (slot.key.p.empty() || slot.key.q.empty()) return 0x6A88;
        n = RsaModulus(slot.key.p, slot.key.q, ref.bits / 8);
        return SW_OK;
    }
    if (ref.isPrivate) {
        RsaCrt k;
        if (!LoadCrt(*ref.file, ref.bits, k)) return 0x6A88;
        n = k.n;
        return SW_OK;
    }
    return LoadPublic(*ref.file, ref.bits, n) ? SW_OK : 0x6A88;
}

uint16_t PrivateKeyOf(Mass1Card& card, Mass1KeyState& s, const RsaRef& ref, RsaCrt& k) {
    if (!ref.file) {
        k = SlotOf(s, ref.bits).key;
        return CrtComplete(k) ? SW_OK : 0x6A88;
    }
    if (!ref.isPrivate) return 0x6981;
    if (!card.Allowed(ref.file->ac1)) return 0x6982;
    return LoadCrt(*ref.file, ref.bits, k) ? SW_OK : 0x6A88;
}

// A whole block through `op`, in one command (RSA-1024) or in parts (RSA-2048).
template <typename Op>
Response Block(Mass1KeyState& s, const Apdu& a, const RsaRef& ref, Op op) {
    const size_t k = ref.bits / 8;
    RsaPending& p = s.pending;
    if (ref.bits == 1024) {
        if (a.data.size() != k) return Response::Sw(0x6700);
        Bytes out;
        uint16_t sw = op(a.data, out);
        return sw == SW_OK ? Response::Ok(out) : Response::Sw(sw);
    }
    switch (ref.part) {
    case kFirst:
        if (a.data.size() != k / 2) return Response::Sw(0x6700);
        p = RsaPending();
        p.ins = a.ins;
        p.fid = ref.fid;
        p.input = a.data;
        p.haveInput = true;
        return Response::Ok();
    case kSecond: {
        if (!p.haveInput || p.ins != a.ins || p.fid != ref.fid) return Response::Sw(0x6985);
        if (a.data.size() != k / 2) return Response::Sw(0x6700);
        Bytes in = p.input, out;
        in.insert(in.end(), a.data.begin(), a.data.end());
        p = RsaPending();
        uint16_t sw = op(in, out);
        if (sw != SW_OK) return Response::Sw(sw);
        p.ins = a.ins;
        p.fid = ref.fid;
        p.answer.assign(out.begin() + static_cast<long>(k / 2), out.end());
        p.haveAnswer = true;
        out.resize(k / 2);
        return Response::Ok(out);
    }
    case kLast: {
        if (!p.haveAnswer || p.ins != a.ins || p.fid != ref.fid || a.hasLc) return Response::Sw(0x6985);
        Bytes rest = p.answer;
        p = RsaPending();
        return Response::Ok(rest);
    }
    default: return Response::Sw(0x6A86);
    }
}

// A0 04 00|80 00 00 generates a pair in the slot; A0 04 P1 00 Le exports one component.
Response TmpGenerateOrExport(Mass1KeyState& s, const Apdu& a) {
    if (a.p2 != 0 || a.hasLc) return Response::Sw(0x6A86);
    if (a.p1 == 0x00 || a.p1 == 0x80) {
        unsigned bits = a.p1 ? 2048 : 1024;
        RsaSlot& slot = SlotOf(s, bits);
        slot.bits = bits;
        if (!RsaGenerate(bits, slot.key)) return Response::Sw(0x6F00);
        return Response::Ok();
    }
    const bool big = (a.p1 & 0x80) != 0;
    RsaSlot& slot = SlotOf(s, big ? 2048 : 1024);
    uint8_t code = a.p1 & 0x7F;
    Bytes value;
    if (!big && code == 1) {
        Bytes n;
        RsaRef ref;
        ref.bits = 1024;
        uint16_t sw = ModulusOf(s, ref, n);
        if (sw != SW_OK) return Response::Sw(sw);
        value = n;
    } else if (big && (code == 2 || code == 3)) {
        Bytes n;
        RsaRef ref;
        ref.bits = 2048;
        uint16_t sw = ModulusOf(s, ref, n);
        if (sw != SW_OK) return Response::Sw(sw);
        value.assign(n.begin() + (code == 2 ? 0 : 128), n.begin() + (code == 2 ? 128 : 256));
    } else {
        int index = big ? code - 2 : code;  // p is 02 (1024) or 84 (2048)
        Bytes* field = (index >= 2 && index <= 6) ? CrtField(slot.key, index) : nullptr;
        if (!field) return Response::Sw(0x6A86);
        if (field->empty()) return Response::Sw(0x6A88);
        value = *field;
    }
    if (!a.hasLe || a.le != value.size()) return Response::Sw(static_cast<uint16_t>(0x6C00 | (value.size() & 0xFF)));
    return Response::Ok(value);
}

// A0 84 P1 00 Lc tag len value: one component into the slot (P1 bit 7) or the selected key file.
Response Import(Mass1Card& card, Mass1KeyState& s, const Apdu& a) {
    Component c;
    if (a.p2 != 0 || !ComponentOf(a.p1 & 0x7F, c)) return Response::Sw(0x6A86);
    if (a.data.size() != 2 + c.size || a.data[0] != c.tag || a.data[1] != c.len) return Response::Sw(0x6A80);
    Bytes value(a.data.begin() + 2, a.data.end());
    if (a.p1 & 0x80) {
        RsaSlot& slot = SlotOf(s, c.bits);
        slot.bits = c.bits;
        if (c.index <= 1) {
            if (c.bits == 1024) {
                slot.key.n = value;
            } else {
                slot.key.n.resize(256);
                std::copy(value.begin(), value.end(), slot.key.n.begin() + (c.index == 0 ? 0 : 128));
            }
        } else {
            *CrtField(slot.key, c.index) = value;
        }
        return Response::Ok();
    }
    File* f = card.currentEf;
    bool isPrivate = false;
    if (!f || RsaBits(f, isPrivate) != c.bits) return Response::Sw(0x6981);
    if (isPrivate != (c.index >= 2)) return Response::Sw(0x6981);
    if (!card.Allowed(f->ac2)) return Response::Sw(0x6982);
    if (isPrivate) {
        StoreComponent(*f, c.bits, c.index - 2, value);
    } else {
        f->data[0] = c.tag;
        f->data[1] = c.len;
        std::copy(value.begin(), value.end(), f->data.begin() + 2 + (c.index == 1 ? 128 : 0));
    }
    return Response::Ok();
}

// The modulus answer of a key file: the whole (RSA-1024) or the half asked for, behind its header.
Response ModulusAnswer(const Bytes& n, const RsaRef& ref) {
    Bytes out;
    if (ref.bits == 1024) {
        out = {0x6E, 0x80};
        out.insert(out.end(), n.begin(), n.end());
    } else {
        if (ref.part != kSecond && ref.part != kLast) return Response::Sw(0x6A86);
        out = {0x6F, 0x00};
        auto from = n.begin() + (ref.part == kSecond ? 0 : 128);
        out.insert(out.end(), from, from + 128);
    }
    return Response::Ok(out);
}

// A0 02 P1 P2 00: a new pair in a private key file; the modulus comes back.
Response GenerateInFile(Mass1Card& card, Mass1KeyState&, const Apdu& a) {
    RsaRef ref;
    uint16_t sw = Resolve(card, a, ref);
    if (sw != SW_OK) return Response::Sw(sw);
    if (!ref.file || !ref.isPrivate) return Response::Sw(0x6981);
    if (ref.part == kLast) {
        RsaCrt k;
        if (!LoadCrt(*ref.file, ref.bits, k)) return Response::Sw(0x6A88);
        return ModulusAnswer(k.n, ref);
    }
    if (!card.Allowed(ref.file->ac2)) return Response::Sw(0x6982);
    RsaCrt k;
    if (!RsaGenerate(ref.bits, k)) return Response::Sw(0x6F00);
    for (int i = 0; i < 5; ++i) StoreComponent(*ref.file, ref.bits, i, *CrtField(k, i + 2));
    return ModulusAnswer(k.n, ref);
}

// A0 06 P1 P2 82: the modulus of a key file.
Response ExportN(Mass1Card& card, Mass1KeyState& s, const Apdu& a) {
    RsaRef ref;
    uint16_t sw = Resolve(card, a, ref);
    if (sw != SW_OK) return Response::Sw(sw);
    if (!ref.file) return Response::Sw(0x6A82);
    Bytes n;
    sw = ModulusOf(s, ref, n);
    if (sw != SW_OK) return Response::Sw(sw);
    return ModulusAnswer(n, ref);
}

// A0 08: the public-key operation.
Response PublicOp(Mass1Card& card, Mass1KeyState& s, const Apdu& a) {
    RsaRef ref;
    uint16_t sw = Resolve(card, a, ref);
    if (sw != SW_OK) return Response::Sw(sw);
    return Block(s, a, ref, [&](const Bytes& in, Bytes& out) -> uint16_t {
        Bytes n;
        uint16_t r = ModulusOf(s, ref, n);
        if (r != SW_OK) return r;
        return RsaPublic(n, in, out) ? SW_OK : 0x6A80;
    });
}

// A0 88: the private-key operation, or deciphering with the envelope's session key.
Response PrivateOp(Mass1Card& card, Mass1KeyState& s, const Apdu& a) {
    if (IsEnvelopeDecipher(a)) return EnvelopeDecipher(s, a);
    RsaRef ref;
    uint16_t sw = Resolve(card, a, ref);
    if (sw != SW_OK) return Response::Sw(sw);
    return Block(s, a, ref, [&](const Bytes& in, Bytes& out) -> uint16_t {
        RsaCrt k;
        uint16_t r = PrivateKeyOf(card, s, ref, k);
        if (r != SW_OK) return r;
        return RsaPrivateCrt(k, in, out) ? SW_OK : 0x6A80;
    });
}

// A0 8A: opens a digital envelope: the private key recovers the PKCS#1 type 2 block whose data
// become the session key; the block comes back.
Response OpenEnvelope(Mass1Card& card, Mass1KeyState& s, const Apdu& a) {
    RsaRef ref;
    uint16_t sw = Resolve(card, a, ref);
    if (sw != SW_OK) return Response::Sw(sw);
    return Block(s, a, ref, [&](const Bytes& in, Bytes& out) -> uint16_t {
        RsaCrt k;
        uint16_t r = PrivateKeyOf(card, s, ref, k);
        if (r != SW_OK) return r;
        Bytes key;
        if (!RsaPrivateCrt(k, in, out) || !Pkcs1Type2Data(out, key)) return 0x6A80;
        s.sessionKey = key;
        return SW_OK;
    });
}

}  // namespace

void RegisterRsaHandlers(Mass1Card& card, const State& state) {
    card.RegisterHandler(0xA0, 0x04, [state](Mass1Card&, const Apdu& a) { return TmpGenerateOrExport(*state, a); });
    card.RegisterHandler(0xA0, 0x84, [state](Mass1Card& c, const Apdu& a) { return Import(c, *state, a); });
    card.RegisterHandler(0xA0, 0x02, [state](Mass1Card& c, const Apdu& a) { return GenerateInFile(c, *state, a); });
    card.RegisterHandler(0xA0, 0x06, [state](Mass1Card& c, const Apdu& a) { return ExportN(c, *state, a); });
    card.RegisterHandler(0xA0, 0x08, [state](Mass1Card& c, const Apdu& a) { return PublicOp(c, *state, a); });
    card.RegisterHandler(0xA0, 0x88, [state](Mass1Card& c, const Apdu& a) { return PrivateOp(c, *state, a); });
    card.RegisterHandler(0xA0, 0x8A, [state](Mass1Card& c, const Apdu& a) { return OpenEnvelope(c, *state, a); });
}

}  // namespace mass1emu
