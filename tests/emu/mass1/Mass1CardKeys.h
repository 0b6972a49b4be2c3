#pragma once
#include <cstdint>
#include <memory>

#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardPkCrypto.h"

// The key commands of the emulated Mass1 key (CLA A0, and 00 88 with a caller's key): RSA-1024
// and RSA-2048 in key files and in the temporary slot, SM2 in key files and in the temporary
// slot, the Z value, the SM2 key exchange, the envelope openings and deciphering with their
// session key. RegisterKeyHandlers adds them to a card (it replaces the card's plain temporary
// RSA component store) and returns the state they share.
//
// Key files are the EFs of type 0x29 (private) and 0x2A (public) of the current directory; their
// size tells the key: RSA private 330 / 650 bytes (p, q, dP, dQ, qInv, each behind its 2-byte
// header), RSA public 130 / 258 (the modulus behind its header), SM2 private 66 ('E' 20 d, then
// room), SM2 public 68 ('X' 20 x 'Y' 20 y). Using a private key file needs the file's first access
// right, writing into a key file its second. The temporary slot needs no right.
namespace mass1emu {

struct RsaSlot {
    unsigned bits = 0;
    RsaCrt key;  // fields empty until written or generated
};

struct Sm2Slot {
    Bytes x, y, d;
};

// An RSA-2048 exchange in parts: the first half of the input, then the rest of the answer.
struct RsaPending {
    uint8_t ins = 0;
    uint16_t fid = 0;
    Bytes input;   // after the 0x40 part
    Bytes answer;  // the second half, fetched by the 0xC0 part
    bool haveInput = false, haveAnswer = false;
};

struct Mass1KeyState {
    RsaSlot rsa1024, rsa2048;  // the temporary RSA slot, by size
    Sm2Slot sm2;               // the temporary SM2 slot
    RsaPending pending;
    // The session key of the last envelope opening (RSA A0 8A, SM2 A0 9A).
    Bytes sessionKey;
    // The inputs of the SM2 key exchange, steps 1 to 7 (own P, own r, own R, peer P, peer R,
    // own Z, peer Z).
    Bytes exchange[8];
    // Length of the key the exchange agrees on.
    size_t agreedKeyLength = 16;
};

std::shared_ptr<Mass1KeyState> RegisterKeyHandlers(Mass1Card& card);

// Shared by the handler files.
void RegisterRsaHandlers(Mass1Card& card, const std::shared_ptr<Mass1KeyState>& state);
void RegisterSm2Handlers(Mass1Card& card, const std::shared_ptr<Mass1KeyState>& state);
void RegisterCipherHandlers(Mass1Card& card, const std::shared_ptr<Mass1KeyState>& state);
// A0 88 S 00 with an envelope selector as P1 (0x0B SM1, 0x11 SSF33, 0x0F SM4): deciphers with
// the session key.
bool IsEnvelopeDecipher(const Apdu& a);
Response EnvelopeDecipher(Mass1KeyState& state, const Apdu& a);
// A key file of the current directory (types 0x29, 0x2A), or null.
File* KeyFileOf(Mass1Card& card, uint16_t fid);

}  // namespace mass1emu
