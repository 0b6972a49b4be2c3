#pragma once
#include <sys/types.h>

#include "algrithm/skf_blobs.h"
#include "linux/CardStateRecord.h"
#include "tokenh_lib/hash/ObjectHash.h"
#include "util/base_types.h"

// Hash objects of the Mass2 family (digest on the card).
class ObjectHashMass2 : public ObjectHashBase {
public:
    using ObjectHashBase::ObjectHashBase;
};

// Digests on a Mass2 card: one start command (with the SM2 public key and identifier for SM3
// with Z), the data in commands of at most one chunk (a multiple of 64 bytes), and the end
// command, whose answer must be exactly the algorithm's digest length. Every card step runs under
// the device lock. The card runs one digest at a time: the device's record (CUKeyBase::CardState)
// names the object whose digest it runs, and a step after another caller's start is refused
// (ERR_CARD_STATE_TAKEN) before anything is sent, never answered with a digest of other data.
class BehavorHashMass2 : public IBehavorHash {
public:
    explicit BehavorHashMass2(ObjectHashBase* object) : m_object(object) {}

    // 0x0A000006 for an algorithm other than 1, 2 and 4 (nothing sent).
    ULONG DigestInit(ULONG algorithm, const Struct_ECCPUBLICKEYBLOB* publicKey, const BYTE* id,
                     ULONG idLength) override;
    // The output checks come first, so a size query or a short buffer sends nothing. The data
    // and the end under one hold of the key.
    ULONG Digest(const BYTE* data, ULONG length, BYTE* digest, ULONG* digestLength) override;
    // Length 0 sends nothing.
    ULONG DigestUpdate(const BYTE* data, ULONG length) override;
    ULONG DigestFinal(BYTE* digest, ULONG* digestLength) override;

private:
    ObjectHashBase* m_object;  // the object this behaviour serves (not owned), for its device
    ULONG m_algorithm = 0;
    ULONG m_digestLength = 0;
    CCardStateRecord::Owner m_owner{};  // this object's digest on the card
    // The process that started it: a child forked since, which holds a copy of this object, is
    // not its caller (its steps would mix its data into the parent's digest).
    pid_t m_ownerProcess = 0;
};
