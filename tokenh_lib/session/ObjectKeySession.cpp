/*
 * Implements session keys. ObjectKeySessionBase forwards its eight cipher operations to an owned
 * behaviour. ObjectKeySessionBase1 builds a key whose behaviour, BehavorSessionKey, sends each
 * operation to one of the ECB, CBC, CFB or OFB engines the key inherits. The low byte of the key's
 * algorithm identifier picks the engine. BehavorSessionKey holds only a pointer back to the key,
 * so whatever an Init sets up for later Updates and the Final lives in the engines.
 */
#include "tokenh_lib/session/ObjectKeySession.h"

#include "tokenh_lib/mac/ObjectMac.h"
#include "util/ErrorCodes.h"

using namespace symm_alg;

ObjectKeySessionBase::ObjectKeySessionBase() = default;

ObjectKeySessionBase::~ObjectKeySessionBase() = default;

void ObjectKeySessionBase::SetBehavor(std::unique_ptr<IBehavorSessionKey> behaviour) {
    m_behaviour = std::move(behaviour);
}

void ObjectKeySessionBase::SetFactoryMac(std::unique_ptr<FactoryMacBase> factory) { m_factoryMac = std::move(factory); }

// Each forwarding method first checks for a behaviour, answering SAR_NOTINITIALIZEERR before one
// is set, then returns the behaviour's result.
#define SESSION_FORWARD(call)                      \
    if (!m_behaviour) return SAR_NOTINITIALIZEERR; \
    return m_behaviour->call

ULONG ObjectKeySessionBase::EncryptInit(Struct_BLOCKCIPHERPARAM param) { SESSION_FORWARD(EncryptInit(param)); }
ULONG ObjectKeySessionBase::Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    SESSION_FORWARD(Encrypt(in, inLen, out, outLen));
}
ULONG ObjectKeySessionBase::EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    SESSION_FORWARD(EncryptUpdate(in, inLen, out, outLen));
}
ULONG ObjectKeySessionBase::EncryptFinal(BYTE* out, ULONG* outLen) { SESSION_FORWARD(EncryptFinal(out, outLen)); }
ULONG ObjectKeySessionBase::DecryptInit(Struct_BLOCKCIPHERPARAM param) { SESSION_FORWARD(DecryptInit(param)); }
ULONG ObjectKeySessionBase::Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    SESSION_FORWARD(Decrypt(in, inLen, out, outLen));
}
ULONG ObjectKeySessionBase::DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    SESSION_FORWARD(DecryptUpdate(in, inLen, out, outLen));
}
ULONG ObjectKeySessionBase::DecryptFinal(BYTE* out, ULONG* outLen) { SESSION_FORWARD(DecryptFinal(out, outLen)); }

#undef SESSION_FORWARD

ObjectKeySessionBase1::ObjectKeySessionBase1(uint32_t algId) : m_algId(algId) {}

ObjectKeySessionBase1::~ObjectKeySessionBase1() = default;

// The cipher goes in before the behaviour and MAC factory that work with this key.
void ObjectKeySessionBase1::Assemble(std::unique_ptr<ObjectKeySymmBase> cipher,
                                     std::unique_ptr<FactoryMacBase> macFactory) {
    SetKeySymm(std::move(cipher));
    SetBehavor(std::unique_ptr<IBehavorSessionKey>(new BehavorSessionKey(this)));
    SetFactoryMac(std::move(macFactory));
}

// The unique_ptr frees the key if assembly throws. release hands it out with no reference, and the
// caller adds the first one.
ObjectKeySessionBase1* ObjectKeySessionBase1::Create(uint32_t algId, std::unique_ptr<ObjectKeySymmBase> cipher) {
    if (!cipher) return nullptr;
    std::unique_ptr<ObjectKeySessionBase1> key(new ObjectKeySessionBase1(algId));
    // The MAC factory is bound to this key, so MAC objects it makes work on this key's cipher.
    key->Assemble(std::move(cipher), std::unique_ptr<FactoryMacBase>(new FactoryMac(key.get())));
    return key.release();
}

namespace {

// Lengths above the 32-byte IV field (or beyond the engines' signed length) are refused by the
// engines' own length checks.
INT32 IvLength(const Struct_BLOCKCIPHERPARAM& p) { return p.IVLen > sizeof(p.IV) ? -1 : static_cast<INT32>(p.IVLen); }

// Any padding type other than 0 asks for PKCS#5 padding.
BYTE PaddingFlag(const Struct_BLOCKCIPHERPARAM& p) { return p.PaddingType != 0 ? 1 : 0; }

}  // namespace

// The mode is the low byte of the key's identifier. For example, 0x401 selects ECB and 0x402 CBC.
// 0x410, a MAC key, also initialises the CBC engine.
ULONG BehavorSessionKey::Init(const Struct_BLOCKCIPHERPARAM& p, bool encrypt) {
    switch (Mode()) {
    // ECB takes no IV, so only the padding flag is passed.
    case kModeEcb: return encrypt ? m_key->ECB_EncryptInit(PaddingFlag(p)) : m_key->ECB_DecryptInit(PaddingFlag(p));
    case kModeCbc:
    case kModeMac:
        return encrypt ? m_key->CBC_EncryptInit(p.IV, IvLength(p), PaddingFlag(p))
                       : m_key->CBC_DecryptInit(p.IV, IvLength(p), PaddingFlag(p));
    case kModeCfb:
        // CFB and OFB also take the caller's feedback bit length unchanged.
        return encrypt ? m_key->CFB_EncryptInit(p.IV, IvLength(p), p.FeedBitLen, PaddingFlag(p))
                       : m_key->CFB_DecryptInit(p.IV, IvLength(p), p.FeedBitLen, PaddingFlag(p));
    case kModeOfb:
        return encrypt ? m_key->OFB_EncryptInit(p.IV, IvLength(p), p.FeedBitLen, PaddingFlag(p))
                       : m_key->OFB_DecryptInit(p.IV, IvLength(p), p.FeedBitLen, PaddingFlag(p));
    // Any other mode byte, such as 0x03 with two mode bits set, is refused here and by every data
    // operation.
    default: return SAR_NOTSUPPORTYETERR;
    }
}

ULONG BehavorSessionKey::EncryptInit(Struct_BLOCKCIPHERPARAM param) { return Init(param, true); }
ULONG BehavorSessionKey::DecryptInit(Struct_BLOCKCIPHERPARAM param) { return Init(param, false); }

// One of the six data operations on the engine of the key's mode.
#define SESSION_DISPATCH(op, ...)                       \
    switch (Mode()) {                                   \
    case kModeEcb: return m_key->ECB_##op(__VA_ARGS__); \
    case kModeCbc:                                      \
    case kModeMac: return m_key->CBC_##op(__VA_ARGS__); \
    case kModeCfb: return m_key->CFB_##op(__VA_ARGS__); \
    case kModeOfb: return m_key->OFB_##op(__VA_ARGS__); \
    default: return SAR_NOTSUPPORTYETERR;               \
    }

ULONG BehavorSessionKey::Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    // The data operations choose the engine the same way Init does, so an Init and its later calls
    // reach the same engine.
    SESSION_DISPATCH(Encrypt, in, inLen, out, outLen);
}
ULONG BehavorSessionKey::EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    SESSION_DISPATCH(EncryptUpdate, in, inLen, out, outLen);
}
ULONG BehavorSessionKey::EncryptFinal(BYTE* out, ULONG* outLen) { SESSION_DISPATCH(EncryptFinal, out, outLen); }
ULONG BehavorSessionKey::Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    SESSION_DISPATCH(Decrypt, in, inLen, out, outLen);
}
ULONG BehavorSessionKey::DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    SESSION_DISPATCH(DecryptUpdate, in, inLen, out, outLen);
}
ULONG BehavorSessionKey::DecryptFinal(BYTE* out, ULONG* outLen) { SESSION_DISPATCH(DecryptFinal, out, outLen); }

#undef SESSION_DISPATCH
