/*
 * Hash objects hold a counted reference to their device and forward each digest call to a
 * behaviour, answering SAR_NOTINITIALIZEERR when none is set. CHashMgr dispatches SM3, SHA-1 and
 * SHA-256 to their software routines. BehavorHashMass0 hashes on the host; only the SM2 value Z
 * comes from the device, under its lock, and is hashed first. Init must come before update and
 * final, and finishing clears the started flag, so a new digest needs a new init.
 */
#include "tokenh_lib/hash/ObjectHash.h"

#include <climits>
#include <cstring>
#include <vector>

#include "linux/BaseObject.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

using namespace hash_alg;

namespace {

// The reference added here is the one the returned holder keeps for the hash object; a null device
// is held as null.
CObjectRef<CUKeyBase> Hold(CUKeyBase* device) {
    if (device) device->AddRef();
    return CObjectRef<CUKeyBase>(device);
}

// The length of the SM2 value Z (an SM3 digest).
constexpr size_t kZLength = 32;

}  // namespace

ObjectHashBase::ObjectHashBase(CUKeyBase* device) : m_device(Hold(device)) {}

ObjectHashBase::~ObjectHashBase() = default;

void ObjectHashBase::SetBehavor(std::unique_ptr<IBehavorHash> behaviour) { m_behaviour = std::move(behaviour); }

ULONG ObjectHashBase::DigestInit(ULONG algorithm, const Struct_ECCPUBLICKEYBLOB* publicKey, const BYTE* id,
                                 ULONG idLength) {
    return m_behaviour ? m_behaviour->DigestInit(algorithm, publicKey, id, idLength) : SAR_NOTINITIALIZEERR;
}

ULONG ObjectHashBase::Digest(const BYTE* data, ULONG length, BYTE* digest, ULONG* digestLength) {
    return m_behaviour ? m_behaviour->Digest(data, length, digest, digestLength) : SAR_NOTINITIALIZEERR;
}

ULONG ObjectHashBase::DigestUpdate(const BYTE* data, ULONG length) {
    return m_behaviour ? m_behaviour->DigestUpdate(data, length) : SAR_NOTINITIALIZEERR;
}

ULONG ObjectHashBase::DigestFinal(BYTE* digest, ULONG* digestLength) {
    return m_behaviour ? m_behaviour->DigestFinal(digest, digestLength) : SAR_NOTINITIALIZEERR;
}

// --- software digests ---

ULONG CHashMgr::BlockSize(ULONG algorithm) { return HashSize(algorithm) ? 64 : 0; }

// Digest length in bytes; 0 marks an algorithm this code cannot hash, which the behaviour's
// DigestInit uses to refuse it.
ULONG CHashMgr::HashSize(ULONG algorithm) {
    switch (algorithm) {
    case kSm3:
    case kSha256: return 32;
    case kSha1: return 20;
    default: return 0;
    }
}

ULONG CHashMgr::DigestInit(HashContext& context, ULONG algorithm) {
    switch (algorithm) {
    case kSm3: sm3_starts(&context.sm3); return SAR_OK;
    case kSha1: A_SHAInit(&context.sha1); return SAR_OK;
    case kSha256: SHA256_Init(&context.sha256); return SAR_OK;
    default: return SAR_INVALIDPARAMERR;
    }
}

// Unknown algorithms are ignored, since the behaviour only calls this after DigestInit accepted
// the algorithm.
void CHashMgr::DigestUpdate(HashContext& context, ULONG algorithm, const BYTE* data, size_t length) {
    switch (algorithm) {
    case kSm3:
        // sm3_update counts in int: large inputs go in pieces.
        while (length > 0) {
            // Example: a 3 GiB input goes as three calls of 1 GiB each, every one fitting in an
            // int.
            const size_t n = length > (1u << 30) ? (1u << 30) : length;
            sm3_update(&context.sm3, data, static_cast<int>(n));
            data += n;
            length -= n;
        }
        break;
    case kSha1:
        // The SHA-1 update takes unsigned int lengths, so larger inputs are split the same way.
        while (length > 0) {
            const size_t n = length > UINT_MAX ? UINT_MAX : length;
            A_SHAUpdate(&context.sha1, data, static_cast<unsigned int>(n));
            data += n;
            length -= n;
        }
        break;
    case kSha256: SHA256_Update(&context.sha256, data, length); break;
    default: break;
    }
}

void CHashMgr::DigestFinal(HashContext& context, ULONG algorithm, BYTE* digest) {
    switch (algorithm) {
    case kSm3: sm3_finish(&context.sm3, digest); break;
    case kSha1: {
        // The final step yields five words; their bytes are copied as they lie in memory, then the
        // local copy is wiped.
        unsigned int words[5];
        A_SHAFinal(&context.sha1, words);
        std::memcpy(digest, words, 20);
        SecureWipe(words, sizeof(words));
        break;
    }
    case kSha256: SHA256_Final(digest, &context.sha256); break;
    default: break;
    }
}

// --- host digest ---

BehavorHashMass0::~BehavorHashMass0() { SecureWipe(&m_context, sizeof(m_context)); }

// The started flag is cleared first, so a failed init leaves the object refusing updates rather
// than continuing an earlier digest.
ULONG BehavorHashMass0::DigestInit(ULONG algorithm) {
    m_started = false;
    ULONG rc = CHashMgr::DigestInit(m_context, algorithm);
    if (rc != SAR_OK) return rc;
    m_algorithm = algorithm;
    m_digestLength = CHashMgr::HashSize(algorithm);
    m_started = true;
    return SAR_OK;
}

// For SM3 with a public key and a non-empty id, the device computes Z, which must be 32 bytes and
// is hashed ahead of the caller's data. Any other case starts a plain digest: SHA-1 given a public
// key still hashes without Z.
ULONG BehavorHashMass0::DigestInit(ULONG algorithm, const Struct_ECCPUBLICKEYBLOB* publicKey, const BYTE* id,
                                   ULONG idLength) {
    if (CHashMgr::HashSize(algorithm) == 0) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> z;
    if (algorithm == kSm3 && publicKey && idLength != 0) {
        if (!id) return SAR_INVALIDPARAMERR;
        CUKeyBase* device = m_object ? m_object->GetUKey() : nullptr;
        if (!device) return SAR_NOTSUPPORTYETERR;
        // The device lock serialises the preprocessing command with other users of the key; a
        // failure to take it is returned unchanged.
        CObjectLockGuard lock(*device);
        if (lock.result() != 0) return lock.result();
        ULONG rc = device->PerformProProcessing1(publicKey, id, idLength, z);
        if (rc != SAR_OK) return rc;
        if (z.size() != kZLength) return SAR_FAIL;
    }
    // DigestInit resets the context, so Z is fed in only after it succeeds.
    ULONG rc = DigestInit(algorithm);
    if (rc == SAR_OK && !z.empty()) CHashMgr::DigestUpdate(m_context, m_algorithm, z.data(), z.size());
    return rc;
}

ULONG BehavorHashMass0::DigestUpdate(const BYTE* data, ULONG length) {
    if (!m_started) return SAR_NOTINITIALIZEERR;
    // A zero length is accepted even with a null data pointer.
    if (length == 0) return SAR_OK;
    if (!data) return SAR_INVALIDPARAMERR;
    CHashMgr::DigestUpdate(m_context, m_algorithm, data, length);
    return SAR_OK;
}

// Shared output check: a null digest asks for the length (SAR_OK, nothing written), and a short
// buffer gets SAR_BUFFER_TOO_SMALL with the needed length. `write` is set only when the digest may
// be written. Example: SM3 with *digestLength 20 returns too small and stores 32.
ULONG CheckDigestOutput(bool started, ULONG length, const BYTE* digest, ULONG* digestLength, bool& write) {
    write = false;
    if (!digestLength) return SAR_INVALIDPARAMERR;
    if (!started) return SAR_NOTINITIALIZEERR;
    if (!digest) {
        *digestLength = length;
        return SAR_OK;
    }
    if (*digestLength < length) {
        *digestLength = length;
        return SAR_BUFFER_TOO_SMALL;
    }
    write = true;
    return SAR_OK;
}

// Callers have checked that the buffer holds m_digestLength bytes before this writes the digest
// and its length.
void BehavorHashMass0::Finish(BYTE* digest, ULONG* digestLength) {
    CHashMgr::DigestFinal(m_context, m_algorithm, digest);
    *digestLength = m_digestLength;
    // The finished context hashes nothing meaningful until the object is started again.
    m_started = false;
}

// A length query or a short buffer leaves the digest running, so the caller can call again with a
// large enough buffer.
ULONG BehavorHashMass0::DigestFinal(BYTE* digest, ULONG* digestLength) {
    bool write;
    ULONG rc = CheckDigestOutput(m_started, m_digestLength, digest, digestLength, write);
    if (rc == SAR_OK && write) Finish(digest, digestLength);
    return rc;
}

// The output is checked before any data is taken, so a size query hashes nothing; the data is
// added to whatever earlier updates fed in.
ULONG BehavorHashMass0::Digest(const BYTE* data, ULONG length, BYTE* digest, ULONG* digestLength) {
    if (!data && length) return SAR_INVALIDPARAMERR;
    bool write;
    ULONG rc = CheckDigestOutput(m_started, m_digestLength, digest, digestLength, write);
    if (rc != SAR_OK || !write) return rc;
    if (length) CHashMgr::DigestUpdate(m_context, m_algorithm, data, length);
    Finish(digest, digestLength);
    return SAR_OK;
}
