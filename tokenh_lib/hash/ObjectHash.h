#pragma once
#include <cstdint>
#include <memory>

#include "algrithm/sha1.h"
#include "algrithm/sha2.h"
#include "algrithm/skf_blobs.h"
#include "algrithm/sm3.h"
#include "linux/BaseObject.h"

class CUKeyBase;

// Hash algorithm identifiers (GM/T 0006): every one has 64-byte blocks.
namespace hash_alg {
constexpr ULONG kSm3 = 1;     // 32-byte digest
constexpr ULONG kSha1 = 2;    // 20-byte digest
constexpr ULONG kSha256 = 4;  // 32-byte digest
}  // namespace hash_alg

// The work behind a hash object. Results are GM/T 0016 codes; lengths are 32-bit.
class IBehavorHash {
public:
    virtual ~IBehavorHash() = default;
    // Starts `algorithm`; for SM3 with a public key and an identifier the data are preceded by the
    // SM2 value Z of that key and identifier.
    virtual ULONG DigestInit(ULONG algorithm, const Struct_ECCPUBLICKEYBLOB* publicKey, const BYTE* id,
                             ULONG idLength) = 0;
    virtual ULONG Digest(const BYTE* data, ULONG length, BYTE* digest, ULONG* digestLength) = 0;
    virtual ULONG DigestUpdate(const BYTE* data, ULONG length) = 0;
    virtual ULONG DigestFinal(BYTE* digest, ULONG* digestLength) = 0;
};

// The handle object of a digest computation, made by a device's hash factory: DigestInit once,
// then DigestUpdate any number of times and DigestFinal, or one Digest. Holds a counted reference
// to its device, which so outlives it, and forwards to its behaviour (owned). Used by one thread
// at a time.
class ObjectHashBase : public CBaseObject {
public:
    explicit ObjectHashBase(CUKeyBase* device);
    ~ObjectHashBase() override;
    ObjectHashBase(const ObjectHashBase&) = delete;
    ObjectHashBase& operator=(const ObjectHashBase&) = delete;

    // 0x0A00000C when no behaviour is set.
    ULONG DigestInit(ULONG algorithm, const Struct_ECCPUBLICKEYBLOB* publicKey, const BYTE* id, ULONG idLength);
    ULONG Digest(const BYTE* data, ULONG length, BYTE* digest, ULONG* digestLength);
    ULONG DigestUpdate(const BYTE* data, ULONG length);
    ULONG DigestFinal(BYTE* digest, ULONG* digestLength);

    CUKeyBase* GetUKey() const { return m_device.get(); }
    void SetBehavor(std::unique_ptr<IBehavorHash> behaviour);

private:
    CObjectRef<CUKeyBase> m_device;
    std::unique_ptr<IBehavorHash> m_behaviour;  // declared after the device: goes first
};

// Hash objects of the Mass0, Mass1 and Mass3 families (digest on the host).
class ObjectHashMass0 : public ObjectHashBase {
public:
    using ObjectHashBase::ObjectHashBase;
};

// The software digests by algorithm identifier.
union HashContext {
    sm3_context sm3;
    tagSHA_CTX sha1;
    SHA256_CTX sha256;
};

class CHashMgr {
public:
    CHashMgr() = delete;
    // 64 for the three algorithms, 0 for any other.
    static ULONG BlockSize(ULONG algorithm);
    // 32, 20, 32; 0 for any other.
    static ULONG HashSize(ULONG algorithm);
    // 0x0A000006 for an unknown algorithm.
    static ULONG DigestInit(HashContext& context, ULONG algorithm);
    // Absorbs the bytes where they lie, without copying whole blocks.
    static void DigestUpdate(HashContext& context, ULONG algorithm, const BYTE* data, size_t length);
    // Writes HashSize bytes and leaves the context finished.
    static void DigestFinal(HashContext& context, ULONG algorithm, BYTE* digest);
};

// The output-buffer checks of a digest's Digest and DigestFinal, for a digest of `length` bytes:
// 0x0A000006 for a null length pointer, 0x0A00000C when not started, a null buffer stores the
// length (0, nothing to write), a shorter one 0x0A000020 with the length; `write` is true only
// when the digest is to be written.
ULONG CheckDigestOutput(bool started, ULONG length, const BYTE* digest, ULONG* digestLength, bool& write);

// Digests in software on the host; only the SM2 value Z comes from the device (families that do
// not offer it answer 0x0A000003). A digest into a short buffer stores the size and absorbs
// nothing, so the caller can retry. After DigestFinal or Digest the object must be started again.
class BehavorHashMass0 : public IBehavorHash {
public:
    explicit BehavorHashMass0(ObjectHashBase* object) : m_object(object) {}
    ~BehavorHashMass0() override;

    // 0x0A000006 for an algorithm other than 1, 2 and 4, or for a null identifier with a length.
    // With a key and identifier and SM3, the device's pre-processing under the device lock; its
    // failure is returned and the object not started.
    ULONG DigestInit(ULONG algorithm, const Struct_ECCPUBLICKEYBLOB* publicKey, const BYTE* id,
                     ULONG idLength) override;
    // Restarts for `algorithm` (0x0A000006 for an unknown one).
    virtual ULONG DigestInit(ULONG algorithm);
    // 0x0A000006 for a null length pointer, or null data with a length; a null buffer stores the
    // digest length; a shorter one 0x0A000020 with the length, nothing absorbed.
    ULONG Digest(const BYTE* data, ULONG length, BYTE* digest, ULONG* digestLength) override;
    ULONG DigestUpdate(const BYTE* data, ULONG length) override;
    ULONG DigestFinal(BYTE* digest, ULONG* digestLength) override;

private:
    void Finish(BYTE* digest, ULONG* digestLength);

    ObjectHashBase* m_object;  // the object this behaviour serves (not owned), for its device
    ULONG m_algorithm = 0;
    ULONG m_digestLength = 0;
    bool m_started = false;
    HashContext m_context;
};
