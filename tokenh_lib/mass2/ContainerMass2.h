#pragma once
#include <cstdint>
#include <vector>

#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/container/ContainerSlots.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2KeyIds.h"
#include "tokenh_lib/mass2/Mass2Types.h"
#include "tokenh_lib/mass2/ObjectAgreementMass2.h"
#include "util/ErrorCodes.h"

class CApplicationMass2;

// A container of a Mass2 application: a view of a container the card keeps, addressed by the
// application's id and the id the card answered when it opened the container. The card holds
// the private keys and does their work; the container holds key objects that stand for them and
// the public keys and certificates read from the card. Only callers hold it. Its last release,
// or the closing of its application, closes it on the card.
class CObjectContainerMass2 : public CObjectContainerBase, public IMass2ContainerIds {
public:
    CObjectContainerMass2(CApplicationMass2* app, CUKeyBase* device);
    ~CObjectContainerMass2() override;

    CUKeyBase* GetUKey() const override { return CObjectContainerBase::GetUKey(); }
    CApplicationMass2* GetAppMass2() const;
    uint16_t GetContainerId() const { return m_containerId; }
    void SetContainerId(uint16_t id) { m_containerId = id; }
    uint16_t GetMass2AppId() const override;
    uint16_t GetMass2ContainerId() const override { return m_containerId; }
    // The card's command set for this container's device, for one operation.
    CApduMgrMass2 Commands() const;
    // The result of a command that names this container by its identifier, in the codes every
    // family gives: a card that holds no container of that identifier (6A93) or no such key in it
    // (6A88) no longer holds the container this object stands for (its slots name the keys the
    // container held, so only a container deleted or made anew lacks one): 0x0A000034.
    static uint32_t CardResult(uint32_t rc);

    CK_ULONG GetECCClassPrv() const override { return 3; }
    CK_ULONG GetECCClassPub() const override { return 2; }
    CK_ULONG GetECCKeyType() const override { return 3; }
    CPkcsBase* getContainerPubKey(unsigned long keySpec) override { return m_slots.PubKey(keySpec); }
    CPkcsBase* getContainerPrvKey(unsigned long keySpec) override { return m_slots.PrvKey(keySpec); }
    CPkcsBase* getContainerCert(unsigned long keySpec) override { return m_slots.Cert(keySpec); }
    void DetachMember(CPkcsBase* member) override { m_slots.Detach(member); }
    // The card deletes its keys and certificates only with the container: one alone stays, and
    // stays the container's (0x0A000003).
    uint32_t DeleteMember(CPkcsBase*) override { return SAR_NOTSUPPORTYETERR; }
    CContainerSlots& Slots() { return m_slots; }

    // The type byte of a fresh status record from the card (1 RSA, 2 ECC); 0 (no key pair) for
    // any other byte and when the card cannot be asked.
    ULONG GetContainerType() override;
    // The same with the card's code: 0 and the type, or the code and *type untouched.
    uint32_t ReadContainerType(ULONG* type);
    // Reads a fresh status record and keeps it.
    uint32_t RefreshStatus();
    const Struct_cosCONTAINERINFO_status& Status() const { return m_status; }

    // Reads the container's certificates and public keys from the card and fills the slots.
    // A failure leaves the slots as they were. A slot whose object stands for what the card still
    // holds (the same public key, the same certificate) keeps that object: its handle stays valid.
    uint32_t Open() override;
    // The card's identifier of the container's name is still this container's: 0, or 0x0A000034
    // with the container marked gone. The caller holds the application lock.
    uint32_t CheckOnCard();
    // Whether the card's container of this name is still this container (OpenContainer gives its
    // identifier, which a container made again under the name does not share), then Open. A
    // container that is gone is marked so (0x0A000034).
    uint32_t Refresh() override;
    // Changing, signing and decrypting send the container's identifier, which the card refuses
    // once the container is gone: nothing is asked before (an empty slot is filled by Refresh). The
    // type is read of the name: the name is checked first (CheckOnCard). A public key or
    // certificate handed out is compared with the card's first (one command); when it changed,
    // Refresh.
    uint32_t EnterForUse(const ContainerUse& use) override;
    // A key object stands for its pair while the card's public key of its key specification stays
    // the one it was made for: EnterForUse of that public key, then whether the slots still hold
    // the member.
    uint32_t CheckMember(CPkcsBase* member) override;
    // A card answer that a missing container and a missing key share: 0x0A000034 when the
    // container is gone (then marked so), else `rc`.
    uint32_t FailedOnKey(uint32_t rc) override;
    // Empties the slots and closes the container on the card (whose answer is not waited on).
    uint32_t Close() override;
    // Not offered by the card: 0x0A000003.
    uint32_t GetWriteRight() { return SAR_NOTSUPPORTYETERR; }
    uint32_t GetReadRight() { return SAR_NOTSUPPORTYETERR; }

    // The card's public key of the key specification (0 exchange, 1 signing) as a new key object
    // held by `key` (empty on failure): the card answers the bit length and the key, which must
    // be as long as that bit length says (ERR_CARD_ANSWER_MALFORMED otherwise).
    uint32_t PublicKeyFromCard(ULONG keySpec, bool rsa, CObjectRef<CPkcsBase>& key);

    // The card's largest command data length (0: no limit known).
    unsigned Largest() const;
    // What the CKA_ID record binds an identifier to: the SM3 digest of a public key object's
    // exported key, or of a certificate object's DER.
    static CMass2KeyIds::Digest KeyDigest(CPkcsBase* publicKey);
    static CMass2KeyIds::Digest CertDigest(CPkcsBase* certificate);

private:
    // The certificates the card keeps for the container, by the card's kind (0 exchange,
    // 1 signing, 2 CA).
    struct CardCertificates {
        std::vector<BYTE> der[3];
        bool have[3] = {false, false, false};
    };
    // What the card holds for the container: the status, the certificates, and the card's answer
    // to the public-key export of each key specification (empty when the card holds no pair of it
    // or gave none).
    struct CardView {
        Struct_cosCONTAINERINFO_status status{};
        CardCertificates certs;
        std::vector<BYTE> pub[2];
        // The entries of the container's CKA_ID record.
        std::vector<CMass2KeyIds::Entry> ids;
    };
    // The steps of Open. The certificates the status reports (signing, then exchange): one the
    // card cannot give fails; the CA certificate is taken when the card gives one.
    uint32_t ReadCertificates(const Struct_cosCONTAINERINFO_status& status, CardCertificates& certs);
    uint32_t ReadCard(CardView& view);
    // The slots filled from the view. The objects of a pair whose public key is the one the slot
    // holds, and a certificate the slot holds already, stay.
    void Apply(const CardView& view);
    // The identifiers of the record on the slots' objects whose key or certificate it was kept
    // for; the others get their default (none for a key, a certificate's subject key identifier).
    void ApplyIds(const CardView& view);
    // The public key object of a pair: the key of its certificate (RSA), or else the card's answer;
    // empty when there is neither.
    CObjectRef<CPkcsBase> PairPublicKey(ULONG spec, bool rsa, bool onCard, const std::vector<BYTE>& cardPublic,
                                        const std::vector<BYTE>* cert);
    // Whether the slot's public key of that key kind (signing or exchange) is the card's key as it answers now.
    bool SamePublicKey(ULONG spec, const std::vector<BYTE>& answer);
    // The key object of the card's answer to the public-key export.
    uint32_t PublicKeyObject(ULONG keySpec, bool rsa, const std::vector<BYTE>& answer, CObjectRef<CPkcsBase>& key);

    CContainerSlots m_slots;
    uint16_t m_containerId = 0;
    // The application's id, kept for closing the container on the card after the application
    // object has gone.
    uint16_t m_appId = 0xFFFF;
    Struct_cosCONTAINERINFO_status m_status{};
};
