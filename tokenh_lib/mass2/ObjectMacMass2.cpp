/*
 * Computes MACs on the Mass2 card with a session key held there. The factory, owned by the key,
 * builds each MAC object with its behaviour and a counted reference to the key. The behaviour
 * reaches the key through that object and runs every card command through OnCard under the device
 * lock. Init sends the start command, updates send the data in chunks, and the final step reads a
 * 16-byte MAC.
 */
#include "tokenh_lib/mass2/ObjectMacMass2.h"

#include <algorithm>
#include <cstring>

#include "linux/BaseObject.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2Chunk.h"
#include "tokenh_lib/mass2/Mass2Command.h"
#include "tokenh_lib/mass2/ObjectKeySessionMass2.h"
#include "tokenh_lib/mass2/UKeyMass2.h"
#include "util/ErrorCodes.h"

namespace {

constexpr ULONG kMacLength = 16;

// Runs `op` with a command manager for the key's device under the device lock.
template <class Op>
ULONG OnCard(ObjectKeySessionMass2* key, Op op) {
    // A behaviour with no object, a MAC with no key, or a key without a device all give
    // SAR_NOTINITIALIZEERR.
    if (!key || !key->GetUKey()) return SAR_NOTINITIALIZEERR;
    CUKeyMass2& device = *key->GetUKey();
    CObjectLockGuard lock(device);
    if (lock.result() != 0) return lock.result();
    CApduMgrMass2 mgr;
    mgr.m_device = &device;
    return op(mgr, device);
}

}  // namespace

ObjectMacMass2::ObjectMacMass2() = default;

ObjectMacMass2::~ObjectMacMass2() = default;

void ObjectMacMass2::SetKey(ObjectKeySessionMass2* key) {
    // The reference is taken before the wrapper replaces the old one, so passing the key already
    // held keeps it alive.
    if (key) key->AddRef();
    m_key = CObjectRef<ObjectKeySessionMass2>(key);
}

ObjectMacBase* FactoryMacMass2::Create() {
    // A factory built with a null key makes no MAC.
    if (!m_key) return nullptr;
    std::unique_ptr<ObjectMacMass2> mac(new ObjectMacMass2());
    std::unique_ptr<BehavorMacMass2> behaviour(new BehavorMacMass2());
    behaviour->SetObject(mac.get());
    mac->SetBehavor(std::move(behaviour));
    mac->SetKey(m_key);
    return mac.release();
}

ObjectKeySessionMass2* BehavorMacMass2::Key() const { return m_object ? m_object->GetKey() : nullptr; }

ULONG BehavorMacMass2::MacInit(const Struct_BLOCKCIPHERPARAM* param) {
    if (!param) return SAR_INVALIDPARAMERR;
    ObjectKeySessionMass2* key = Key();
    return OnCard(key, [&](CApduMgrMass2& mgr, CUKeyMass2&) -> ULONG {
        // The card runs a MAC session only for the MAC mode of the key's cipher.
        const uint32_t algId = (key->GetAlgId() & ~0xFFu) | symm_alg::kModeMac;
        return mgr.MacInit(key->GetAppId(), key->GetConId(), key->GetKeyId(), algId, *param);
    });
}

ULONG BehavorMacMass2::MacDoUpdate(const BYTE* data, ULONG length) {
    // Zero-length data succeeds at once, even with a null data pointer.
    if (length == 0) return SAR_OK;
    if (!data) return SAR_INVALIDPARAMERR;
    ObjectKeySessionMass2* key = Key();
    return OnCard(key, [&](CApduMgrMass2& mgr, CUKeyMass2& device) -> ULONG {
        const size_t chunk = Mass2ChunkLength(device, 16);
        // Stops at the first failing command, so any chunks after it are not sent.
        for (size_t at = 0; at < length;) {
            const size_t n = std::min<size_t>(chunk, length - at);
            ULONG rc = mgr.MacUpdate(key->GetAppId(), key->GetConId(), key->GetKeyId(), data + at,
                                     static_cast<unsigned int>(n));
            if (rc != SAR_OK) return rc;
            at += n;
        }
        return SAR_OK;
    });
}

ULONG BehavorMacMass2::MacDoFinal(BYTE* mac, ULONG* macLength) {
    if (!macLength) return SAR_INVALIDPARAMERR;
    // A null MAC buffer is a size query: it answers 16 without touching the card.
    if (!mac) {
        *macLength = kMacLength;
        return SAR_OK;
    }
    if (*macLength < kMacLength) {
        *macLength = kMacLength;
        return SAR_BUFFER_TOO_SMALL;
    }
    ObjectKeySessionMass2* key = Key();
    return OnCard(key, [&](CApduMgrMass2& mgr, CUKeyMass2&) -> ULONG {
        std::vector<unsigned char> answer;
        // The end command carries no data; all the data went through the updates.
        ULONG rc = mgr.MacFinal(key->GetAppId(), key->GetConId(), key->GetKeyId(), nullptr, 0, answer);
        if (rc != SAR_OK) return rc;
        // Any answer other than exactly 16 bytes is refused before it is copied.
        if (answer.size() != kMacLength) return mass2cmd::kBadAnswer;
        std::memcpy(mac, answer.data(), kMacLength);
        *macLength = kMacLength;
        return SAR_OK;
    });
}

ULONG BehavorMacMass2::MacDo(const BYTE* data, ULONG length, BYTE* mac, ULONG* macLength) {
    if (!macLength) return SAR_INVALIDPARAMERR;
    if (!mac) {
        *macLength = kMacLength;
        return SAR_OK;
    }
    if (*macLength < kMacLength) {
        *macLength = kMacLength;
        return SAR_BUFFER_TOO_SMALL;
    }
    // Both size checks above run before any data is sent, so a short buffer costs no card command.
    ULONG rc = MacDoUpdate(data, length);
    return rc != SAR_OK ? rc : MacDoFinal(mac, macLength);
}
