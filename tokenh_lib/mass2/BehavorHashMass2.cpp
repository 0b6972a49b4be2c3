// The digest of a hash object on a Mass2 card.
#include "tokenh_lib/mass2/BehavorHashMass2.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "linux/BaseObject.h"
#include "linux/CardStateRecord.h"
#include "tokenh_lib/hash/ObjectHash.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2Chunk.h"
#include "tokenh_lib/mass2/Mass2Command.h"
#include "tokenh_lib/mass2/UKeyMass2.h"
#include "util/ErrorCodes.h"

namespace {

// Runs `op` with a command manager for the object's Mass2 device under the device lock.
template <class Op>
ULONG OnCard(ObjectHashBase* object, Op op) {
    CUKeyMass2* device = object ? dynamic_cast<CUKeyMass2*>(object->GetUKey()) : nullptr;
    if (!device) return SAR_NOTINITIALIZEERR;
    CObjectLockGuard lock(*device);
    if (lock.result() != 0) return lock.result();
    CApduMgrMass2 mgr;
    mgr.m_device = device;
    return op(mgr, *device);
}

// OnCard for a step of a digest that `owner` started: refused, nothing sent, when another
// caller's digest reached the card since (it runs one at a time).
template <class Op>
ULONG OnOwnDigest(ObjectHashBase* object, const CCardStateRecord::Owner& owner, Op op) {
    return OnCard(object, [&](CApduMgrMass2& mgr, CUKeyMass2& device) -> ULONG {
        CCardStateRecord* state = device.CardState();
        if (state && !state->BelongsTo(CCardStateRecord::Part::Digest, owner)) return ERR_CARD_STATE_TAKEN;
        return op(mgr, device);
    });
}

}  // namespace

ULONG BehavorHashMass2::DigestInit(ULONG algorithm, const Struct_ECCPUBLICKEYBLOB* publicKey, const BYTE* id,
                                   ULONG idLength) {
    const ULONG size = CHashMgr::HashSize(algorithm);
    if (size == 0) return SAR_INVALIDPARAMERR;
    // The card prepends Z only for SM3 with both the key and the identifier.
    const bool withZ = algorithm == hash_alg::kSm3 && publicKey && id && idLength != 0;
    const CCardStateRecord::Owner owner = CCardStateRecord::NewOwner();
    ULONG rc = OnCard(m_object, [&](CApduMgrMass2& mgr, CUKeyMass2& device) -> ULONG {
        ULONG r =
            withZ ? mgr.DigestInit(algorithm, id, idLength, publicKey) : mgr.DigestInit(algorithm, nullptr, 0, nullptr);
        // The card's digest is this object's from now on; without the record no step after
        // could tell it still is.
        CCardStateRecord* state = device.CardState();
        if (r == SAR_OK && state && !state->Claim(CCardStateRecord::Part::Digest, owner)) r = ERR_CARD_STATE_TAKEN;
        return r;
    });
    if (rc == SAR_OK) {
        m_algorithm = algorithm;
        m_digestLength = size;
        m_owner = owner;
        m_ownerProcess = ::getpid();
    }
    return rc;
}

ULONG BehavorHashMass2::DigestUpdate(const BYTE* data, ULONG length) {
    if (m_digestLength == 0) return SAR_NOTINITIALIZEERR;
    if (length == 0) return SAR_OK;
    if (!data) return SAR_INVALIDPARAMERR;
    if (::getpid() != m_ownerProcess) return ERR_CARD_STATE_TAKEN;
    return OnOwnDigest(m_object, m_owner, [&](CApduMgrMass2& mgr, CUKeyMass2& device) -> ULONG {
        const size_t chunk = Mass2ChunkLength(device, 64);
        for (size_t at = 0; at < length;) {
            const size_t n = std::min<size_t>(chunk, length - at);
            ULONG rc = mgr.DigestUpdate(data + at, static_cast<unsigned int>(n));
            if (rc != SAR_OK) return rc;
            at += n;
        }
        return SAR_OK;
    });
}

ULONG BehavorHashMass2::DigestFinal(BYTE* digest, ULONG* digestLength) {
    bool write;
    ULONG rc = CheckDigestOutput(m_digestLength != 0, m_digestLength, digest, digestLength, write);
    if (rc != SAR_OK || !write) return rc;
    if (::getpid() != m_ownerProcess) return ERR_CARD_STATE_TAKEN;
    return OnOwnDigest(m_object, m_owner, [&](CApduMgrMass2& mgr, CUKeyMass2&) -> ULONG {
        std::vector<unsigned char> answer;
        ULONG r = mgr.DigestFinal(nullptr, 0, answer);
        if (r != SAR_OK) return r;
        if (answer.size() != m_digestLength) return mass2cmd::kBadAnswer;
        std::memcpy(digest, answer.data(), m_digestLength);
        *digestLength = m_digestLength;
        return SAR_OK;
    });
}

ULONG BehavorHashMass2::Digest(const BYTE* data, ULONG length, BYTE* digest, ULONG* digestLength) {
    if (!data && length) return SAR_INVALIDPARAMERR;
    bool write;
    ULONG rc = CheckDigestOutput(m_digestLength != 0, m_digestLength, digest, digestLength, write);
    if (rc != SAR_OK || !write) return rc;
    // One call, one hold of the key from the data to the end: no other caller's digest lands in
    // between.
    CObjectLockGuard lock(m_object ? m_object->GetUKey() : nullptr);
    if (lock.result() != 0) return lock.result();
    rc = DigestUpdate(data, length);
    return rc != SAR_OK ? rc : DigestFinal(digest, digestLength);
}
