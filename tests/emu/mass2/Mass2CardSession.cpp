// The card's session-key, cipher, digest and MAC commands.
#include <algorithm>

#include "emu/mass1/Mass1CardPkCrypto.h"
#include "emu/mass2/Mass2Card.h"

namespace mass2emu {

namespace {

// These are big-endian reads with no bounds check, so the caller must first make sure at + 2 (or
// at + 4) bytes exist.
uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint32_t U32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
Bytes Id(uint16_t id) { return {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}; }

// The key that app, con and keyId at the start of the data name.
CardSessionKey* KeyOf(Mass2Card& card, const Bytes& d) {
    // Fewer than six bytes cannot hold app, con and keyId.
    if (d.size() < 6) return nullptr;
    auto it = card.sessionKeys.find(U16(d, 4));
    // A key under that id that belongs to another application or container counts as not found.
    if (it == card.sessionKeys.end() || it->second.app != U16(d, 0) || it->second.con != U16(d, 2)) return nullptr;
    return &it->second;
}

// 80 A3: algorithm, key length, key; a 16-byte key of SM1, SSF33 or SM4 for the device. Commands
// name such a key with 0xFFFF as application and container.
Response ImportSessionKey(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    // The two-byte length at 4 must match what follows, so a 16-byte key gives 4 + 2 + 16 = 22
    // bytes.
    if (d.size() < 6 || d.size() != 6u + U16(d, 4)) return Response::Sw(0x6700);
    uint32_t alg = U32(d, 0);
    // The family is the algorithm without its low byte, so 0x00000402 has family 4.
    uint32_t family = alg >> 8;
    if (family != 1 && family != 2 && family != 4) return Response::Sw(0x6A80);
    if (U16(d, 4) != 16) return Response::Sw(0x6700);
    CardSessionKey k;
    k.algId = alg;
    k.key.assign(d.begin() + 6, d.end());
    k.app = k.con = kNoOwner;
    uint16_t id = card.nextKeyId++;
    card.sessionKeys[id] = k;
    return Response::Ok(Id(id));
}

// 80 A0: app, con, algorithm (4), a length (4) and the wrapped key: for an RSA container a
// PKCS#1 type 2 block under its exchange key, for an SM2 container a cipher record (with bit
// length) under its exchange key. The key becomes a session key of the container.
Response ImportWrappedSessionKey(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    CardApplication* app = nullptr;
    CardContainer* c = card.ContainerAt(d, 0, &app);
    if (!c) return Response::Sw(0x6A88);
    if (!app->loggedIn[1]) return Response::Sw(0x6982);
    // The four-byte length at 8 must equal exactly the number of bytes after it.
    if (d.size() < 12 || d.size() - 12 != U32(d, 8)) return Response::Sw(0x6700);
    Bytes wrapped(d.begin() + 12, d.end()), value;
    // An RSA container opens the block with its exchange pair, rsa[1], through the CRT private-key
    // operation.
    if (c->type == 1) {
        const CardContainer::Rsa& k = c->rsa[1];
        mass1emu::RsaCrt crt;
        crt.n = k.n;
        crt.p = k.p;
        crt.q = k.q;
        crt.dp = k.dp;
        crt.dq = k.dq;
        crt.qinv = k.qinv;
        Bytes block;
        if (k.n.empty()) return Response::Sw(0x6A88);
        if (!mass1emu::RsaPrivateCrt(crt, wrapped, block) || !mass1emu::Pkcs1Type2Data(block, value))
            return Response::Sw(0x6A80);
    } else if (c->type == 2) {
        if (c->eccD[1].empty()) return Response::Sw(0x6A88);
        // bit length 256, X, Y, HASH, length, cipher -> X || Y || C || HASH
        if (wrapped.size() < 104 || U32(wrapped, 0) != 256 || wrapped.size() != 104 + U32(wrapped, 100))
            return Response::Sw(0x6700);
        // The wrapped record holds bits (4), then X at 4, Y at 36 and HASH at 68 (32 bytes each),
        // a length at 100 and the cipher from 104. Raw becomes X || Y || cipher || HASH, so a
        // 16-byte cipher turns 120 bytes in into 112.
        Bytes raw(wrapped.begin() + 4, wrapped.begin() + 68);
        raw.insert(raw.end(), wrapped.begin() + 104, wrapped.end());
        raw.insert(raw.end(), wrapped.begin() + 68, wrapped.begin() + 100);
        mass1emu::Sm2Key key;
        key.d = c->eccD[1];
        key.x = c->eccX[1];
        key.y = c->eccY[1];
        if (!mass1emu::Sm2Decrypt(key, raw, value)) return Response::Sw(0x6A80);
    } else {
        return Response::Sw(0x6A88);
    }
    uint16_t id = card.NewSessionKey(U32(d, 4), value, U16(d, 0), c->id);
    return id ? Response::Ok(Id(id)) : Response::Sw(0x6A80);
}

// app, con, keyId, algorithm (4), IV length (2), IV, padding (4), feedback bits (4).
Response SessionInit(Mass2Card& card, const Apdu& a, bool encrypt, bool mac) {
    const Bytes& d = a.data;
    // The data holds app, con and keyId (6), the algorithm at 6, the IV length at 10 and the IV at
    // 12, then padding and feedback (4 each). A 16-byte IV therefore gives 36 bytes.
    if (d.size() < 12 || d.size() != 12u + U16(d, 10) + 8) return Response::Sw(0x6700);
    CardSessionKey* k = KeyOf(card, d);
    if (!k) return Response::Sw(0x6A88);
    uint32_t alg = U32(d, 6);
    uint32_t mode = alg & 0xFF;
    // The algorithm family must match the key's family, while the low byte picks the mode.
    if ((alg >> 8) != (k->algId >> 8)) return Response::Sw(0x6A80);
    // A MAC needs mode 0x10, and a cipher needs mode 1, which runs each block alone, or mode 2,
    // which chains through the IV.
    if (mac ? mode != 0x10 : (mode != 1 && mode != 2)) return Response::Sw(0x6A80);
    size_t ivLength = U16(d, 10);
    // Mode 1 accepts an IV of any length, even none, but every chaining mode needs the 16 bytes
    // that Run XORs in.
    if (mode != 1 && ivLength != 16) return Response::Sw(0x6A80);
    k->active = true;
    k->encrypt = encrypt;
    k->mac = mac;
    k->mode = mode;
    k->iv.assign(d.begin() + 12, d.begin() + 12 + static_cast<long>(ivLength));
    // Padding follows the IV, and the feedback bits are never read.
    k->padding = U32(d, 12 + ivLength);
    // Starting anew drops bytes left over from an earlier session on this key.
    k->pending.clear();
    return Response::Ok();
}

// Runs whole blocks of the session; the last step pads or unpads. False: bad data.
bool Run(CardSessionKey& k, const Bytes& in, bool last, Bytes& out) {
    // Input is queued behind leftovers because only whole 16-byte blocks are processed.
    k.pending.insert(k.pending.end(), in.begin(), in.end());
    bool padOut = k.padding == 1 && (k.encrypt || k.mac);
    if (last && padOut) {
        // Padding always adds 1 to 16 bytes of value n: 20 pending bytes get twelve bytes of 0x0C,
        // and 32 pending bytes get a whole block of 0x10.
        uint8_t n = static_cast<uint8_t>(16 - k.pending.size() % 16);
        k.pending.insert(k.pending.end(), n, n);
    }
    if (last && k.pending.size() % 16) return false;
    size_t take = k.pending.size() / 16 * 16;
    // A decryption with padding keeps its last block for the final step.
    if (!last && !k.encrypt && !k.mac && k.padding == 1 && take == k.pending.size() && take) take -= 16;
    uint32_t family = k.algId >> 8;
    Bytes result;
    for (size_t at = 0; at < take; at += 16) {
        Bytes block(k.pending.begin() + static_cast<long>(at), k.pending.begin() + static_cast<long>(at + 16)), o;
        if (k.mode == 1) {
            if (!SessionBlock(family, k.key, block, k.encrypt, o)) return false;
        } else if (k.encrypt || k.mac) {
            for (size_t i = 0; i < 16; ++i) block[i] ^= k.iv[i];
            if (!SessionBlock(family, k.key, block, true, o)) return false;
            k.iv = o;
        } else {
            if (!SessionBlock(family, k.key, block, false, o)) return false;
            for (size_t i = 0; i < 16; ++i) o[i] ^= k.iv[i];
            k.iv = block;
        }
        if (!k.mac) result.insert(result.end(), o.begin(), o.end());
    }
    // What stays queued is either a partial block or the withheld last block.
    k.pending.erase(k.pending.begin(), k.pending.begin() + static_cast<long>(take));
    if (last && !k.encrypt && !k.mac && k.padding == 1) {
        // The last plaintext byte gives the pad length, which must be 1 to 16 and no longer than
        // the output; for example, 0x03 strips three bytes.
        if (result.empty() || result.back() == 0 || result.back() > 16 || result.back() > result.size()) return false;
        result.resize(result.size() - result.back());
    }
    // The MAC is the final chaining register, which is the IV as given when there was no data and
    // no padding.
    if (last && k.mac) result = k.iv;
    out = result;
    // Only the session ends here; the key stays available for a new SessionInit.
    if (last) k.active = false;
    return true;
}

Response SessionData(Mass2Card& card, const Apdu& a, bool encrypt, bool mac, bool first, bool last) {
    CardSessionKey* k = KeyOf(card, a.data);
    if (!k) return Response::Sw(0x6A88);
    // Data must follow an init of the same kind, so MAC data after an encrypt init gets 6985.
    if (!k->active || k->encrypt != encrypt || k->mac != mac) return Response::Sw(0x6985);
    // Single-step commands refuse to run on top of a partly fed session.
    if (first && !k->pending.empty()) return Response::Sw(0x6985);
    Bytes out;
    if (!Run(*k, Bytes(a.data.begin() + 6, a.data.end()), last, out)) {
        // Any failure ends the session, so the host has to init again.
        k->active = false;
        return Response::Sw(0x6A80);
    }
    return Response::Ok(out);
}

// 80 B4 00 alg: header only, or the signer's public key and identifier (SM3 with Z).
Response DigestInit(Mass2Card& card, const Apdu& a) {
    // P2 picks the algorithm, and a public key is accepted only with 1, the one the Z step hashes
    // with.
    int alg = a.p2;
    if (alg != 1 && alg != 2 && alg != 4) return Response::Sw(0x6A86);
    card.digest = CardDigest();
    card.digest.alg = alg;
    if (!a.data.empty()) {
        const Bytes& d = a.data;
        if (alg != 1 || d.size() < 4) return Response::Sw(0x6A80);
        // The data holds a bit length (4), X and Y of n bytes each, an id length (4) and the id.
        // Because n must be 32, a 16-byte id makes 4 + 64 + 4 + 16 = 88 bytes.
        size_t n = U32(d, 0) / 8;
        if (n != 32 || d.size() < 4 + 2 * n + 4 || d.size() != 4 + 2 * n + 4 + U32(d, 4 + 2 * n))
            return Response::Sw(0x6700);
        // Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) of the SM2 recommended curve.
        static const char* kCurve =
            "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
            "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
            "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
            "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";
        Bytes id(d.begin() + static_cast<long>(4 + 2 * n + 4), d.end());
        // ENTL is the id length in bits over two bytes, so 16 bytes give 128, written 00 80.
        size_t bits = id.size() * 8;
        Bytes z{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
        z.insert(z.end(), id.begin(), id.end());
        // The hex text is turned into bytes two digits at a time.
        for (size_t i = 0; kCurve[i]; i += 2)
            z.push_back(static_cast<uint8_t>(std::stoul(std::string(kCurve + i, 2), nullptr, 16)));
        z.insert(z.end(), d.begin() + 4, d.begin() + static_cast<long>(4 + 2 * n));
        // The digest of Z seeds the buffer, so the final digest covers Z followed by the message.
        card.digest.data = DigestOf(1, z);
    }
    card.digest.active = true;
    return Response::Ok();
}

Response DigestData(Mass2Card& card, const Apdu& a, bool last) {
    if (!card.digest.active) return Response::Sw(0x6985);
    // The whole message is buffered and hashed only at the last step.
    card.digest.data.insert(card.digest.data.end(), a.data.begin(), a.data.end());
    if (!last) return Response::Ok();
    card.digest.active = false;
    return Response::Ok(DigestOf(card.digest.alg, card.digest.data));
}

// 80 C4: app, con, keyId; 80 C5: keyId.
Response Destroy(Mass2Card& card, const Apdu& a, bool keyOnly) {
    if (keyOnly) {
        if (a.data.size() != 2) return Response::Sw(0x6700);
        // C5 removes a key by identifier alone, whatever owns it, and an erase count of 0 means
        // the key was not there.
        return card.sessionKeys.erase(U16(a.data, 0)) ? Response::Ok() : Response::Sw(0x6A88);
    }
    if (a.data.size() != 6) return Response::Sw(0x6700);
    // C4 removes only a key owned by the named app and container.
    if (!KeyOf(card, a.data)) return Response::Sw(0x6A88);
    card.sessionKeys.erase(U16(a.data, 4));
    return Response::Ok();
}

}  // namespace

void RegisterSessionCommands(Mass2Card& card) {
    card.RegisterHandler(0xA0, ImportWrappedSessionKey);
    card.RegisterHandler(0xA3, ImportSessionKey);
    // A4 starts encryption, A6 encrypts in one step, A8 adds data and AA finishes. AC–B2 and BC–C2
    // follow the same pattern for decryption and MAC.
    card.RegisterHandler(0xA4, [](Mass2Card& c, const Apdu& a) { return SessionInit(c, a, true, false); });
    card.RegisterHandler(0xA6, [](Mass2Card& c, const Apdu& a) { return SessionData(c, a, true, false, true, true); });
    card.RegisterHandler(0xA8,
                         [](Mass2Card& c, const Apdu& a) { return SessionData(c, a, true, false, false, false); });
    card.RegisterHandler(0xAA, [](Mass2Card& c, const Apdu& a) { return SessionData(c, a, true, false, false, true); });
    card.RegisterHandler(0xAC, [](Mass2Card& c, const Apdu& a) { return SessionInit(c, a, false, false); });
    card.RegisterHandler(0xAE, [](Mass2Card& c, const Apdu& a) { return SessionData(c, a, false, false, true, true); });
    card.RegisterHandler(0xB0,
                         [](Mass2Card& c, const Apdu& a) { return SessionData(c, a, false, false, false, false); });
    card.RegisterHandler(0xB2,
                         [](Mass2Card& c, const Apdu& a) { return SessionData(c, a, false, false, false, true); });
    card.RegisterHandler(0xBC, [](Mass2Card& c, const Apdu& a) { return SessionInit(c, a, true, true); });
    card.RegisterHandler(0xBE, [](Mass2Card& c, const Apdu& a) { return SessionData(c, a, true, true, true, true); });
    card.RegisterHandler(0xC0, [](Mass2Card& c, const Apdu& a) { return SessionData(c, a, true, true, false, false); });
    card.RegisterHandler(0xC2, [](Mass2Card& c, const Apdu& a) { return SessionData(c, a, true, true, false, true); });
    card.RegisterHandler(0xB4, DigestInit);
    // B6 and BA both finish a digest over the data they carry, while B8 only adds data.
    card.RegisterHandler(0xB6, [](Mass2Card& c, const Apdu& a) {
        if (!c.digest.active) return Response::Sw(0x6985);
        return DigestData(c, a, true);
    });
    card.RegisterHandler(0xB8, [](Mass2Card& c, const Apdu& a) { return DigestData(c, a, false); });
    card.RegisterHandler(0xBA, [](Mass2Card& c, const Apdu& a) { return DigestData(c, a, true); });
    card.RegisterHandler(0xC4, [](Mass2Card& c, const Apdu& a) { return Destroy(c, a, false); });
    card.RegisterHandler(0xC5, [](Mass2Card& c, const Apdu& a) { return Destroy(c, a, true); });
}

}  // namespace mass2emu
