// Key and PIN commands of the emulated Mass1 key: WRITE KEY plain and under secure messaging,
// VERIFY by challenge and in clear, the PIN state, CHANGE PIN, PIN RELOAD, PIN UNBLOCK and
// EXTERNAL AUTHENTICATE. A PIN is a key of type 0x3A whose value is the PIN followed by 0xFF
// bytes to 16; its header byte 3 holds the maximum and remaining tries.
#include <algorithm>

#include "emu/mass1/Mass1Card.h"

namespace mass1emu {
namespace {

// A key value as a two-key triple-DES key: 16 bytes as they are, 8 bytes doubled (single DES).
Bytes Key16(const Bytes& v) {
    if (v.size() == 16) return v;
    if (v.size() == 8) {
        Bytes k = v;
        k.insert(k.end(), v.begin(), v.end());
        return k;
    }
    return {};
}

Bytes PinValue(const uint8_t* pin, size_t n) {
    Bytes v(pin, pin + std::min<size_t>(n, 16));
    v.resize(16, 0xFF);
    return v;
}

// The first 8 challenge bytes enciphered under a key value; false when the key cannot serve.
bool EncChallenge(const Bytes& keyValue, const Bytes& challenge, Bytes& out) {
    Bytes k = Key16(keyValue);
    if (k.empty() || challenge.size() < 8) return false;
    return Des3Ecb(k, Bytes(challenge.begin(), challenge.begin() + 8), true, out) && out.size() == 8;
}

uint16_t PinFailed(Key& pin) {
    if (pin.triesLeft > 0) --pin.triesLeft;
    return static_cast<uint16_t>(0x63C0 | pin.triesLeft);
}

Bytes Iv(const Bytes& challenge4) {
    Bytes iv(challenge4.begin(), challenge4.begin() + 4);
    iv.resize(8, 0);
    return iv;
}

// Checks the 4-byte MAC at the end of a secure command whose initial value is the 4-byte
// challenge followed by zeros; `crypt` receives the bytes between Lc and the MAC.
uint16_t CheckMac(const Mass1Card& card, const Apdu& a, const Bytes& key, Bytes& crypt) {
    if (card.challengeForCommand.size() < 4) return 0x6984;
    if (a.data.size() < 4 + 8 || (a.data.size() - 4) % 8) return 0x6700;
    crypt.assign(a.data.begin(), a.data.end() - 4);
    Bytes macInput(5 + crypt.size());
    std::copy(a.raw.begin(), a.raw.begin() + 5, macInput.begin());
    std::copy(crypt.begin(), crypt.end(), macInput.begin() + 5);
    Bytes k16 = Key16(key);
    if (k16.empty()) return 0x6A80;
    Bytes mac = RetailMac4(k16, Iv(card.challengeForCommand), macInput);
    return std::equal(mac.begin(), mac.end(), a.data.end() - 4) ? SW_OK : 0x6988;
}

void Install(File* kf, const uint8_t header[5], uint8_t id, const Bytes& value) {
    Key k;
    k.type = header[0] & 0x3F;
    k.id = id;
    std::copy(header, header + 5, k.header);
    k.value = value;
    if (k.type == 0x3A || k.type == 0x39) {
        k.maxTries = header[3] >> 4;
        k.triesLeft = header[3] & 0x0F;
    }
    auto it =
        std::find_if(kf->keys.begin(), kf->keys.end(), [&](const Key& e) { return e.type == k.type && e.id == id; });
    if (it != kf->keys.end())
        *it = k;
    else
        kf->keys.push_back(k);
}

// Whether the key file has the room for a key whose record is `room` bytes, in place of
// `replaced` (null for a key it does not hold): the size its CREATE FILE body gave bounds what its
// keys take, each key its record and the card's overhead.
bool Fits(const Mass1Card& card, const File* kf, const Key* replaced, size_t room) {
    const size_t used = kf->KeysRoom() + card.keyOverhead * kf->keys.size();
    return used - (replaced ? replaced->Room() + card.keyOverhead : 0) + room + card.keyOverhead <= kf->size;
}

// 80 D4 01 id Lc header value installs a key; 80 D4 type id Lc header value replaces one. In
// plain, installing a new key needs the key file's add right, anything that changes a key in
// place its change right. 84 D4 ...: the same enciphered under the key-write key and MACed over
// a fresh challenge, which is its authorisation. A key the key file has no room for is refused
// (6A84), whoever writes it.
Response WriteKey(Mass1Card& card, const Apdu& a) {
    File* dir = card.currentDir();
    File* kf = dir ? dir->KeyFile() : nullptr;
    if (!kf) return Response::Sw(0x6A82);
    Bytes rec;
    if (a.cla == 0x80) {
        if (a.data.size() < 6) return Response::Sw(0x6700);
        const bool adds = a.p1 == 0x01 && !card.FindKey(dir, a.data[0], a.p2);
        if (!card.AllowedFor(kf, adds ? kf->ac1 : kf->ac2)) return Response::Sw(0x6982);
        rec.push_back(static_cast<uint8_t>(a.data.size()));
        rec.insert(rec.end(), a.data.begin(), a.data.end());
    } else {
        Key* kw = card.KeyWriteKey();
        if (!kw) return Response::Sw(0x6A88);
        Bytes crypt;
        uint16_t sw = CheckMac(card, a, kw->value, crypt);
        if (sw != SW_OK) return Response::Sw(sw);
        if (!Des3Ecb(Key16(kw->value), crypt, false, rec)) return Response::Sw(0x6A80);
    }
    if (a.p1 == 0x01) {
        size_t n = rec[0];
        if (n < 6 || n + 1 > rec.size()) return Response::Sw(0x6A80);
        if (!Fits(card, kf, card.FindKey(dir, rec[1], a.p2), 1 + n)) return Response::Sw(0x6A84);
        Install(kf, &rec[1], a.p2, Bytes(rec.begin() + 6, rec.begin() + 1 + static_cast<long>(n)));
        return Response::Ok();
    }
    Key* k = card.FindKey(dir, a.p1, a.p2);
    if (!k) return Response::Sw(0x6A88);
    if (!Fits(card, kf, k, a.cla == 0x80 ? rec.size() : 1 + sizeof(k->header) + 16)) return Response::Sw(0x6A84);
    if (a.cla == 0x80) {
        std::copy(rec.begin() + 1, rec.begin() + 6, k->header);
        k->value.assign(rec.begin() + 6, rec.end());
    } else {
        if (rec[0] != 0x10 || rec.size() < 17) return Response::Sw(0x6A80);
        k->value.assign(rec.begin() + 1, rec.begin() + 17);
        k->triesLeft = k->maxTries;  // a new value starts with all its tries
    }
    return Response::Ok();
}

// 04 20 00 ref 08 E(challenge) | 00 20 00 ref Lc PIN | 00 20 01 ref 02 (state).
Response Verify(Mass1Card& card, const Apdu& a) {
    if (a.p2 > 1) return Response::Sw(0x6A86);
    Key* pin = card.FindKey(card.currentDir(), 0x3A, a.p2);
    if (!pin) return Response::Sw(0x6A88);
    if (a.cla == 0x00 && a.p1 == 0x01) {
        if (a.hasLc) return Response::Sw(0x6700);
        return Response::Ok(
            {static_cast<uint8_t>(pin->changed ? 1 : 0), static_cast<uint8_t>(pin->maxTries << 4 | pin->triesLeft)});
    }
    if (a.p1 != 0 || !a.hasLc) return Response::Sw(0x6A86);
    if (pin->triesLeft == 0) return Response::Sw(0x6983);
    bool right;
    if (a.cla == 0x04) {
        if (card.challengeForCommand.size() < 8) return Response::Sw(0x6984);
        if (a.data.size() != 8) return Response::Sw(0x6700);
        Bytes expect;
        if (!EncChallenge(pin->value, card.challengeForCommand, expect)) return Response::Sw(0x6A80);
        right = std::equal(expect.begin(), expect.end(), a.data.begin());
    } else {
        right = a.data.size() <= 16 && PinValue(a.data.data(), a.data.size()) == pin->value;
    }
    if (!right) return Response::Sw(PinFailed(*pin));
    pin->triesLeft = pin->maxTries;
    card.GainState(pin->StateOnSuccess());
    return Response::Ok();
}

// 84 5E 01 ref 18 E(challenge, old) E(new key, old): change by the holder.
// 84 5E 00 ref 1C E(len PIN FF.., admin) MAC: reload under the administrator PIN.
Response ChangePin(Mass1Card& card, const Apdu& a) {
    if (a.p2 > 1) return Response::Sw(0x6A86);
    File* dir = card.currentDir();
    Key* pin = card.FindKey(dir, 0x3A, a.p2);
    if (!pin) return Response::Sw(0x6A88);
    if (a.p1 == 0x01) {
        if (pin->triesLeft == 0) return Response::Sw(0x6983);
        if (card.challengeForCommand.size() < 8) return Response::Sw(0x6984);
        if (a.data.size() != 24) return Response::Sw(0x6700);
        Bytes k = Key16(pin->value), expect, newKey;
        if (!EncChallenge(pin->value, card.challengeForCommand, expect)) return Response::Sw(0x6A80);
        if (!std::equal(expect.begin(), expect.end(), a.data.begin())) return Response::Sw(PinFailed(*pin));
        if (!Des3Ecb(k, Bytes(a.data.begin() + 8, a.data.end()), false, newKey)) return Response::Sw(0x6A80);
        pin->value = newKey;
        pin->triesLeft = pin->maxTries;
        pin->changed = true;
        return Response::Ok();
    }
    if (a.p1 != 0x00) return Response::Sw(0x6A86);
    Key* admin = card.FindKey(dir, 0x3A, 0);
    if (!admin) return Response::Sw(0x6A88);
    if (admin->triesLeft == 0) return Response::Sw(0x6983);
    Bytes crypt, rec;
    uint16_t sw = CheckMac(card, a, admin->value, crypt);
    // A MAC that does not verify means a wrong administrator PIN.
    if (sw == 0x6988) return Response::Sw(PinFailed(*admin));
    if (sw != SW_OK) return Response::Sw(sw);
    admin->triesLeft = admin->maxTries;
    if (!Des3Ecb(Key16(admin->value), crypt, false, rec)) return Response::Sw(0x6A80);
    size_t n = rec[0];
    if (n == 0 || n > 16 || n + 1 > rec.size()) return Response::Sw(0x6A80);
    pin->value = PinValue(&rec[1], n);
    pin->triesLeft = pin->maxTries;
    pin->changed = true;
    return Response::Ok();
}

// 84 24 00 ref 0C E(len data FF.., unblock key) MAC: sets the PIN to the data and gives it its
// tries back. The unblock key is the key of type 0x37 with the PIN's reference.
Response UnblockPin(Mass1Card& card, const Apdu& a) {
    if (a.p1 != 0 || a.p2 > 1) return Response::Sw(0x6A86);
    File* dir = card.currentDir();
    Key* pin = card.FindKey(dir, 0x3A, a.p2);
    Key* uk = card.FindKey(dir, 0x37, a.p2);
    if (!pin || !uk) return Response::Sw(0x6A88);
    Bytes crypt, rec;
    uint16_t sw = CheckMac(card, a, uk->value, crypt);
    if (sw != SW_OK) return Response::Sw(sw);
    if (!Des3Ecb(Key16(uk->value), crypt, false, rec)) return Response::Sw(0x6A80);
    size_t n = rec[0];
    if (n == 0 || n + 1 > rec.size()) return Response::Sw(0x6A80);
    pin->value = PinValue(&rec[1], n);
    pin->triesLeft = pin->maxTries;
    pin->changed = true;
    return Response::Ok();
}

// 00 82 00 id 08 E(challenge) under the authentication key (type 0x39) of the current directory.
// The key counts failures like a PIN (header byte 3): 63Cx with x tries left, 6983 once none is.
Response ExternalAuthenticate(Mass1Card& card, const Apdu& a) {
    if (a.p1 != 0 || !a.hasLc) return Response::Sw(0x6A86);
    Key* k = card.FindKey(card.currentDir(), 0x39, a.p2);
    if (!k) return Response::Sw(0x6A88);
    if (k->triesLeft == 0) return Response::Sw(0x6983);
    if (card.challengeForCommand.size() < 8) return Response::Sw(0x6984);
    if (a.data.size() != 8) return Response::Sw(0x6700);
    Bytes expect;
    if (!EncChallenge(k->value, card.challengeForCommand, expect)) return Response::Sw(0x6A80);
    if (!std::equal(expect.begin(), expect.end(), a.data.begin())) return Response::Sw(PinFailed(*k));
    k->triesLeft = k->maxTries;
    card.GainState(k->StateOnSuccess());
    return Response::Ok();
}

}  // namespace

void RegisterSecurityHandlers(Mass1Card& card) {
    card.RegisterHandler(0x80, 0xD4, WriteKey);
    card.RegisterHandler(0x84, 0xD4, WriteKey);
    card.RegisterHandler(0x04, 0x20, Verify);
    card.RegisterHandler(0x00, 0x20, Verify);
    card.RegisterHandler(0x84, 0x5E, ChangePin);
    card.RegisterHandler(0x84, 0x24, UnblockPin);
    card.RegisterHandler(0x00, 0x82, ExternalAuthenticate);
}

}  // namespace mass1emu
