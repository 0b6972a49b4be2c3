/*
 * Runs the symmetric cipher and MAC of a session key that lives on a Mass2 card. The host CBC and
 * ECB engines still do buffering and padding: each Init override first sets up the host engine,
 * then sends the card's start command. Each data step hands whole blocks to CardData, which splits
 * them into chunk-sized commands under the device lock. The ECB steps reuse the CBC steps, because
 * the card already knows the mode from its start command. The destroy command is sent when the
 * last reference goes, through FinalDestruct.
 */
#include "tokenh_lib/mass2/ObjectKeySessionMass2.h"

#include <algorithm>
#include <cstring>

#include "algrithm/CipherOutput.h"
#include "linux/BaseObject.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2Chunk.h"
#include "tokenh_lib/mass2/Mass2Command.h"
#include "tokenh_lib/mass2/ObjectMacMass2.h"
#include "tokenh_lib/mass2/UKeyMass2.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

using cipher_output::WipeClear;

namespace {

// The reference is taken here, before the wrapper is built, so the key's counted reference keeps
// the device alive. A null device gives an empty reference.
CObjectRef<CUKeyMass2> Hold(CUKeyMass2* device) {
    if (device) device->AddRef();
    return CObjectRef<CUKeyMass2>(device);
}

}  // namespace

ULONG ObjectKeySymmMass2_SMS4::EncryptECB(const std::vector<BYTE>&, std::vector<BYTE>&) { return SAR_NOTSUPPORTYETERR; }

ULONG ObjectKeySymmMass2_SMS4::DecryptECB(const std::vector<BYTE>&, std::vector<BYTE>&) { return SAR_NOTSUPPORTYETERR; }

ObjectKeySessionMass2::ObjectKeySessionMass2(uint32_t algId, CUKeyMass2* device)
    : ObjectKeySessionBase1(algId), m_device(Hold(device)) {}

ObjectKeySessionMass2::~ObjectKeySessionMass2() = default;

// The MAC factory gets a plain pointer to this key; the key owns the factory, so no reference
// cycle is made.
void ObjectKeySessionMass2::Build() {
    Assemble(std::unique_ptr<ObjectKeySymmBase>(new ObjectKeySymmMass2_SMS4()),
             std::unique_ptr<FactoryMacBase>(new FactoryMacMass2(this)));
}

// A null device gives no key. The unique_ptr frees the key if Build throws, and release hands
// ownership to the caller. The ids stay at 0xFFFF, 0xFFFF and 0 until the maker sets them.
ObjectKeySessionMass2* ObjectKeySessionMass2::Create(uint32_t algId, CUKeyMass2* device) {
    if (!device) return nullptr;
    std::unique_ptr<ObjectKeySessionMass2> key(new ObjectKeySessionMass2(algId, device));
    key->Build();
    return key.release();
}

// Same as the base Create, but gives the device-level key whose FinalDestruct sends the short
// destroy command.
ObjectKeySessionMass2_* ObjectKeySessionMass2_::Create(uint32_t algId, CUKeyMass2* device) {
    if (!device) return nullptr;
    std::unique_ptr<ObjectKeySessionMass2_> key(new ObjectKeySessionMass2_(algId, device));
    key->Build();
    return key.release();
}

// When the device lock cannot be taken, the command is skipped. Any exception is swallowed,
// because this runs while the object is going away.
void ObjectKeySessionMass2::FinalDestruct() {
    if (!m_device) return;
    try {
        CObjectLockGuard lock(*m_device.get());
        if (lock.result() != 0) return;
        CApduMgrMass2 mgr;
        mgr.m_device = m_device.get();
        (void)mgr.DestroySessionKey(m_appId, m_conId, m_keyId);
    } catch (...) {
        // The host object goes whatever the card says.
    }
}

// Uses only the key id: the device-level key belongs to no container.
void ObjectKeySessionMass2_::FinalDestruct() {
    CUKeyMass2* device = GetUKey();
    if (!device) return;
    try {
        CObjectLockGuard lock(*device);
        if (lock.result() != 0) return;
        CApduMgrMass2 mgr;
        mgr.m_device = device;
        (void)mgr.DestroySessionKey(GetKeyId());
    } catch (...) {
    }
}

ULONG ObjectKeySessionMass2::CardInit(bool encrypt, uint32_t mode, const BYTE* iv, INT32 ivLen) {
    if (!m_device) return SAR_INVALIDHANDLEERR;
    Struct_BLOCKCIPHERPARAM param;
    // The block is zeroed so the unused IV bytes and other fields go to the card as 0.
    std::memset(&param, 0, sizeof(param));
    if (iv && ivLen > 0) std::memcpy(param.IV, iv, static_cast<size_t>(ivLen));
    // A negative or zero ivLen is sent as IVLen 0 with no IV bytes copied.
    param.IVLen = static_cast<ULONG>(ivLen > 0 ? ivLen : 0);
    // The host engine pads and unpads; the card must not do it a second time.
    param.PaddingType = 0;
    param.FeedBitLen = 0;
    // The card learns the mode from the identifier: the engine's own, so that a key of the MAC
    // mode enciphers as CBC there too.
    const uint32_t algId = (GetAlgId() & ~0xFFu) | mode;
    CObjectLockGuard lock(*m_device.get());
    // The lock's own code is returned when the device cannot be locked.
    if (lock.result() != 0) return lock.result();
    CApduMgrMass2 mgr;
    mgr.m_device = m_device.get();
    ULONG rc = encrypt ? mgr.EncryptInit(m_appId, m_conId, m_keyId, algId, param)
                       : mgr.DecryptInit(m_appId, m_conId, m_keyId, algId, param);
    // The block held the caller's IV, so it is wiped whatever the card answered.
    SecureWipe(&param, sizeof(param));
    return rc;
}

ULONG ObjectKeySessionMass2::CBC_EncryptInit(const BYTE* iv, INT32 ivLen, ULONG padding) {
    ULONG rc = CCipherCBC::CBC_EncryptInit(iv, ivLen, padding);
    // The card start is sent only after the host engine accepted the IV and padding.
    return rc != SAR_OK ? rc : CardInit(true, symm_alg::kModeCbc, iv, ivLen);
}

ULONG ObjectKeySessionMass2::CBC_DecryptInit(const BYTE* iv, INT32 ivLen, ULONG padding) {
    ULONG rc = CCipherCBC::CBC_DecryptInit(iv, ivLen, padding);
    return rc != SAR_OK ? rc : CardInit(false, symm_alg::kModeCbc, iv, ivLen);
}

ULONG ObjectKeySessionMass2::ECB_EncryptInit(ULONG padding) {
    ULONG rc = CCipherECB::ECB_EncryptInit(padding);
    return rc != SAR_OK ? rc : CardInit(true, symm_alg::kModeEcb, nullptr, 0);
}

ULONG ObjectKeySessionMass2::ECB_DecryptInit(ULONG padding) {
    ULONG rc = CCipherECB::ECB_DecryptInit(padding);
    return rc != SAR_OK ? rc : CardInit(false, symm_alg::kModeEcb, nullptr, 0);
}

ULONG ObjectKeySessionMass2::CardData(Step step, bool encrypt, const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    // Empty input returns success without any command, even for Final, so the card sees no end
    // command then.
    if (in.empty()) return SAR_OK;
    if (!m_device) return SAR_INVALIDHANDLEERR;
    CUKeyMass2& device = *m_device.get();
    // With a chunk of, say, 240 bytes, a 512-byte Once input goes as updates of 240 and 240, then
    // a final command of 32.
    const size_t chunk = Mass2ChunkLength(device, 16);
    CObjectLockGuard lock(device);
    if (lock.result() != 0) return lock.result();
    CApduMgrMass2 mgr;
    mgr.m_device = &device;
    std::vector<BYTE> result;
    ULONG rc = SAR_OK;
    for (size_t at = 0; at < in.size() && rc == SAR_OK;) {
        const size_t n = std::min(chunk, in.size() - at);
        const bool last = at + n == in.size();
        const BYTE* piece = in.data() + at;
        const unsigned int length = static_cast<unsigned int>(n);
        std::vector<BYTE> answer;
        // A one-shot uses the single-command form only when all of the input fits in one chunk.
        if (step == Step::Once && at == 0 && last) {
            rc = encrypt ? mgr.Encrypt(m_appId, m_conId, m_keyId, piece, length, answer)
                         : mgr.Decrypt(m_appId, m_conId, m_keyId, piece, length, answer);
        } else if (step != Step::Multi && last) {
            rc = encrypt ? mgr.EncryptFinal(m_appId, m_conId, m_keyId, piece, length, answer)
                         : mgr.DecryptFinal(m_appId, m_conId, m_keyId, piece, length, answer);
        } else {
            rc = encrypt ? mgr.EncryptUpdate(m_appId, m_conId, m_keyId, piece, length, answer)
                         : mgr.DecryptUpdate(m_appId, m_conId, m_keyId, piece, length, answer);
        }
        // The card pads nothing, so each answer is exactly as long as the blocks sent.
        if (rc == SAR_OK && answer.size() != n) rc = mass2cmd::kBadAnswer;
        // Answers are collected apart from out, so out is extended only when every command
        // succeeded. On an error, out is left unchanged.
        if (rc == SAR_OK) result.insert(result.end(), answer.begin(), answer.end());
        // Each answer holds plaintext or ciphertext, so it is wiped before the next piece.
        WipeClear(answer);
        at += n;
    }
    if (rc == SAR_OK) out.insert(out.end(), result.begin(), result.end());
    WipeClear(result);
    return rc;
}

ULONG ObjectKeySessionMass2::CBC_Encrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CardData(Step::Once, true, in, out);
}
ULONG ObjectKeySessionMass2::CBC_Decrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CardData(Step::Once, false, in, out);
}
ULONG ObjectKeySessionMass2::CBC_Encrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CardData(Step::Multi, true, in, out);
}
ULONG ObjectKeySessionMass2::CBC_Decrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CardData(Step::Multi, false, in, out);
}
ULONG ObjectKeySessionMass2::CBC_Encrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CardData(Step::Final, true, in, out);
}
ULONG ObjectKeySessionMass2::CBC_Decrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CardData(Step::Final, false, in, out);
}
// The card knows the mode from the start command: the ECB steps are the CBC steps of this key,
// through its own slots.
ULONG ObjectKeySessionMass2::ECB_Encrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CBC_Encrypt_Once(in, out);
}
ULONG ObjectKeySessionMass2::ECB_Decrypt_Once(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CBC_Decrypt_Once(in, out);
}
ULONG ObjectKeySessionMass2::ECB_Encrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CBC_Encrypt_Multi(in, out);
}
ULONG ObjectKeySessionMass2::ECB_Decrypt_Multi(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CBC_Decrypt_Multi(in, out);
}
ULONG ObjectKeySessionMass2::ECB_Encrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CBC_Encrypt_Final(in, out);
}
ULONG ObjectKeySessionMass2::ECB_Decrypt_Final(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return CBC_Decrypt_Final(in, out);
}
