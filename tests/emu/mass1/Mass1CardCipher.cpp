// Block ciphers of the emulated Mass1 key: 00 88 with a caller's key (SM1 and SSF33 stand-ins)
// and A0 88 S 00 with the session key of the last envelope opening (SM1, SSF33, SM4). Also the
// registration of all key commands.
#include "emu/mass1/Mass1CardKeys.h"

namespace mass1emu {
namespace {

using CipherFn = bool (*)(const Bytes&, const Bytes&, bool, Bytes&);

// 00 88 alg 00 Lc key [16 zero bytes] data: one block with the key given.
Response SymmWithKey(const Apdu& a) {
    CipherFn fn = nullptr;
    bool encrypt = false;
    size_t bodyLength = 0;
    switch (a.p1) {
    case 6:
        fn = PlaceholderSsf33Ecb;
        encrypt = true;
        bodyLength = 32;
        break;
    case 7:
        fn = PlaceholderSsf33Ecb;
        encrypt = false;
        bodyLength = 32;
        break;
    case 8:
        fn = PlaceholderSm1Ecb;
        encrypt = true;
        bodyLength = 48;
        break;
    case 9:
        fn = PlaceholderSm1Ecb;
        encrypt = false;
        bodyLength = 48;
        break;
    default: return Response::Sw(0x6A86);
    }
    if (a.p2 != 0) return Response::Sw(0x6A86);
    if (a.data.size() != bodyLength) return Response::Sw(0x6700);
    Bytes key(a.data.begin(), a.data.begin() + 16);
    Bytes block(a.data.end() - 16, a.data.end());
    Bytes out;
    return fn(key, block, encrypt, out) ? Response::Ok(out) : Response::Sw(0x6F00);
}

}  // namespace

bool IsEnvelopeDecipher(const Apdu& a) { return a.p2 == 0 && (a.p1 == 0x0B || a.p1 == 0x0F || a.p1 == 0x11); }

Response EnvelopeDecipher(Mass1KeyState& state, const Apdu& a) {
    CipherFn fn = a.p1 == 0x0B ? PlaceholderSm1Ecb : a.p1 == 0x11 ? PlaceholderSsf33Ecb : Sm4Ecb;
    if (state.sessionKey.size() != 16) return Response::Sw(0x6985);
    if (a.data.empty() || a.data.size() % 16 != 0) return Response::Sw(0x6700);
    Bytes out;
    return fn(state.sessionKey, a.data, false, out) ? Response::Ok(out) : Response::Sw(0x6F00);
}

File* KeyFileOf(Mass1Card& card, uint16_t fid) {
    File* dir = card.currentDir();
    File* f = dir ? dir->Child(fid) : nullptr;
    return f && (f->type == 0x29 || f->type == 0x2A) ? f : nullptr;
}

void RegisterCipherHandlers(Mass1Card& card, const std::shared_ptr<Mass1KeyState>&) {
    card.RegisterHandler(0x00, 0x88, [](Mass1Card&, const Apdu& a) { return SymmWithKey(a); });
}

std::shared_ptr<Mass1KeyState> RegisterKeyHandlers(Mass1Card& card) {
    auto state = std::make_shared<Mass1KeyState>();
    RegisterRsaHandlers(card, state);
    RegisterSm2Handlers(card, state);
    RegisterCipherHandlers(card, state);
    return state;
}

}  // namespace mass1emu
