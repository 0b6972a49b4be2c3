#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "linux/KeyCriticalSection.h"
#include "tokenh_lib/container/BehavorConInterfaces.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/PkcsStorage.h"

class CApplicationBase;
class CAttributeList;
class CUKeyBase;

// What one operation of a container uses of what the key holds: the container as a whole (an
// operation that changes it or looks up its members), the kinds of keys it holds (its type), or
// one member, the key or certificate of a key specification (0 exchange, 1 signing; certificates
// also any other value for the CA certificate) that the operation signs or decrypts with or hands
// out. A caller that holds a member by its own handle (a PKCS#11 key object) names the member
// itself (`held`): the key must still hold that very object, not one stored since in its place
// (CObjectContainerBase::CheckMember; for a key no open container holds, its own check and
// whether it is of a pair being replaced).
struct ContainerUse {
    enum Part { kWhole, kType, kPrivateKey, kPublicKey, kCertificate };
    Part part = kWhole;
    unsigned long keySpec = 0;
    CPkcsBase* held = nullptr;

    static ContainerUse Whole() { return ContainerUse{}; }
    static ContainerUse Held(CPkcsBase* member) { return ContainerUse{kWhole, 0, member}; }
    static ContainerUse Type() { return ContainerUse{kType, 0}; }
    static ContainerUse PrivateKey(unsigned long spec) { return ContainerUse{kPrivateKey, spec}; }
    static ContainerUse PublicKey(unsigned long spec) { return ContainerUse{kPublicKey, spec}; }
    static ContainerUse Certificate(unsigned long spec) { return ContainerUse{kCertificate, spec}; }
};

// An open container of an application: the named place where a key holder keeps its key pairs
// and certificates. This is the family-neutral part: the name, the application and device it
// belongs to, its lock, opening and closing, and the lookups by handle and by application and
// name. The families supply where the name is kept (NameAttribute) and what opening fills in.
//
// A container is usable while its application is open: it holds no reference on the
// application (the caller's application handles keep it open), in every family. When the
// application's last handle is closed while others still hold one of its containers, the
// container is detached: GetApp() answers null from then on, and before the application releases
// anything, OnApplicationClosed() lets the family drop, under the container's own lock, what
// pointed into the application. lock() then refuses every operation with 0x0A00002E (the
// application is gone); only closing the container remains. GetUKey() answers null as well: the
// application held the device.
class CObjectContainerBase : public CBaseObjAppBase, public IContainerMembers {
public:
    CObjectContainerBase(CApplicationBase* app, CUKeyBase* device);
    ~CObjectContainerBase() override;

    uint32_t GetObjectType() const override;
    CApplicationBase* GetApp() const override { return m_app.load(); }
    // Null once the container is detached from its closed application (the device may be gone).
    CUKeyBase* GetUKey() const override { return m_device.load(); }

    // The application's lock (device, then application; the application is kept alive until the
    // matching unlock), then the container's own recursive lock, waited for as long as the
    // application's (`count`). 0, or the application lock's code with nothing taken; 4, with
    // nothing taken, when the container's own lock is not had in that time (at once in a forked
    // child, for a container of its parent's that a thread of the parent held at the fork);
    // 0x0A00002E, with nothing taken, when the container's application is closing or has closed;
    // 0x0A000034 when the container is gone from the key (MarkGone). A container made without an
    // application takes its own lock only.
    uint32_t lock(unsigned long count) override;
    // The container's lock, then the application's. 0.
    uint32_t unlock() override;
    // Close().
    void FinalDestruct() override;

    // Stores the name (its bytes, without NUL) as the family's name attribute.
    virtual void SetContainerName(const char* name);
    // The name as text kept by the container ("No Name Container" without a name attribute);
    // the text stays valid until the next call or the container's end.
    virtual const char* GetContainerName();
    // A copy of the name, safe to take from any thread.
    std::string ContainerName() const;
    virtual uint32_t Open() { return 0; }
    virtual uint32_t Close() { return 0; }

    // Called once, under the container's own lock and outside the registry lock, when the
    // application closes while the container is still held elsewhere, before the application
    // releases its objects; GetApp() is already null. The base closes the container: a family
    // whose members hold references releases them here.
    virtual void OnApplicationClosed() { Close(); }
    // Called once by MarkGone, under the application lock, while GetApp() still answers the
    // application (which lives on): a family that registered the container with its
    // application takes it off here.
    virtual void OnGone(CApplicationBase*) {}

    // --- what the families supply ---

    // The CKA_CLASS values of the family's ECC private and public key objects and their
    // CKA_KEY_TYPE. The base answers 0.
    virtual CK_ULONG GetECCClassPrv() const { return 0; }
    virtual CK_ULONG GetECCClassPub() const { return 0; }
    virtual CK_ULONG GetECCKeyType() const { return 0; }
    // The key in the slot of the key specification (0 exchange, 1 signing; any other value finds
    // nothing), the certificate (0, 1, any other value the CA certificate); null when empty. No
    // reference is added. The base has no slots.
    CPkcsBase* getContainerPubKey(unsigned long keySpec) override;
    CPkcsBase* getContainerPrvKey(unsigned long keySpec) override;
    CPkcsBase* getContainerCert(unsigned long keySpec) override;
    // Empties the slot that holds the member (after the container's delete step removed it from
    // the key). The base has no slots.
    void DetachMember(CPkcsBase*) override {}
    // Deletes a member from the key on its own (PKCS#11 C_DestroyObject) and lets go of it. A
    // family whose container record names its members' slots stops naming this one first, so that
    // no object later stored in the slot is taken for the container's; a deletion then refused
    // names it again, so that a failure answered leaves the container as it was. The caller holds
    // the application lock. 0; SAR_FILE_NOT_EXIST when the member was gone from the key already
    // (it is let go as well); else the failure, the member still the container's.
    virtual uint32_t DeleteMember(CPkcsBase* member);
    // conspec::kTypeNone, kTypeRSA or kTypeECC, from the keys the container holds.
    virtual ULONG GetContainerType() { return conspec::kTypeNone; }

    // --- strategies (each taken over; a previous one is deleted) ---

    void SetBehavorCon(IBehavorCon* behavior) { m_behavorCon.reset(behavior); }
    void SetBehavorImportKeyPair(IBehavorConImportKeyPair* behavior) { m_behavorImportKeyPair.reset(behavior); }
    void SetBehavorImportSessionKey(IBehavorConImportSessionKey* behavior) { m_behavorSessionKey.reset(behavior); }
    void SetBehavorGenerateDataWithECC(IBehavorConGenerateDataWithECC* behavior) { m_behavorAgreement.reset(behavior); }
    IBehavorCon* GetBehavorCon() const { return m_behavorCon.get(); }
    IBehavorConImportKeyPair* GetBehavorImportKeyPair() const { return m_behavorImportKeyPair.get(); }
    IBehavorConImportSessionKey* GetBehavorImportSessionKey() const { return m_behavorSessionKey.get(); }
    IBehavorConGenerateDataWithECC* GetBehavorGenerateDataWithECC() const { return m_behavorAgreement.get(); }

    // --- the container operations; the caller holds the container's lock ---

    virtual uint32_t PerformImportKey(ULONG keySpec, const BYTE* data, ULONG length);
    virtual uint32_t PerformExportKey(char privateKey, ULONG keySpec, BYTE* out, ULONG* outLength);
    // Prepares a copy of the template, then hands it to the strategy: without CKA_VALUE 0xD0 and
    // nothing is imported; without CKA_LABEL the label of the certificate of the key
    // specification; without CKA_TOKEN, CKA_TOKEN true; without CKA_ID the certificate's subject
    // key identifier when it parses and has one. 0x0A000006 for a null template.
    virtual uint32_t PerformImportCert(ULONG keySpec, const CAttributeList* tmpl, void** handle);
    virtual uint32_t PerformRSAImportPub(ULONG keySpec, const CAttributeList* tmpl, void** handle);
    virtual uint32_t PerformRSAImportPrv(ULONG keySpec, const CAttributeList* tmpl, void** handle);
    virtual uint32_t PerformImportEccPub(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey);
    virtual uint32_t PerformImportEccPrv(ULONG keySpec, const Struct_ECCPRIVATEKEYBLOB* privateKey);
    // Both halves of a pair take the slots together, or neither.
    uint32_t PerformRSAImportKeyPair(ULONG keySpec, const Struct_RSAPRIVATEKEYBLOB* privateKey,
                                     const Struct_RSAPUBLICKEYBLOB* publicKey);
    uint32_t PerformImportEccKeyPair(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                     const Struct_ECCPRIVATEKEYBLOB* privateKey);
    virtual uint32_t PerformGenKeyPairRSA(ULONG keySpec, const CAttributeList* privateTmpl,
                                          const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle);
    virtual uint32_t PerformGenKeyPairECC(ULONG keySpec, const CAttributeList* privateTmpl,
                                          const CAttributeList* publicTmpl, void** privateHandle, void** publicHandle);
    virtual uint32_t PerformGenerateAgreementDataWithECC(ULONG keySpec, ULONG algId,
                                                         Struct_ECCPUBLICKEYBLOB* tempPublicKey, const BYTE* id,
                                                         ULONG idLength, void** agreementHandle);
    virtual uint32_t PerformGenerateAgreementDataAndKeyWithECC(ULONG keySpec, ULONG algId,
                                                               const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
                                                               const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey,
                                                               Struct_ECCPUBLICKEYBLOB* tempPublicKey, const BYTE* id,
                                                               ULONG idLength, const BYTE* sponsorId,
                                                               ULONG sponsorIdLength, void** keyHandle);
    virtual uint32_t PerformRSAImportPub(ULONG keySpec, const Struct_RSAPUBLICKEYBLOB* publicKey);
    virtual uint32_t PerformRSAImportPrv(ULONG keySpec, const Struct_RSAPRIVATEKEYBLOB* privateKey);
    virtual uint32_t PerformRSAImportKeyPair(ULONG symmAlgId, const BYTE* wrappedKey, ULONG wrappedLength,
                                             const BYTE* encryptedKey, ULONG encryptedLength);
    virtual uint32_t PerformECCImportKeyPair(const SKF_ENVELOPEDKEYBLOB* envelope);
    virtual uint32_t PerformRSAEncrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength);
    virtual uint32_t PerformRSADecrypt(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength);
    virtual uint32_t PerformRSASignData(ULONG keySpec, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength);
    virtual uint32_t PerformRSAVerify(ULONG keySpec, const BYTE* data, ULONG length, const BYTE* signature,
                                      ULONG signatureLength);
    virtual uint32_t PerformECCEncrypt(ULONG keySpec, const BYTE* in, ULONG length, Struct_ECCCIPHERBLOB* cipher);
    virtual uint32_t PerformECCDecrypt(ULONG keySpec, Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength);
    virtual uint32_t PerformECCSignData(ULONG keySpec, const BYTE* data, ULONG length,
                                        Struct_ECCSIGNATUREBLOB* signature);
    virtual uint32_t PerformECCVerifyData(ULONG keySpec, const BYTE* data, ULONG length,
                                          Struct_ECCSIGNATUREBLOB* signature);
    virtual uint32_t PerformImportSessionKey(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength,
                                             void** keyHandle);
    virtual uint32_t PerformECCExportSessionKey(ULONG algId, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                                Struct_ECCCIPHERBLOB* cipher, void** keyHandle);
    virtual uint32_t PerformRSAExportSessionKey(ULONG algId, const Struct_RSAPUBLICKEYBLOB* publicKey, BYTE* out,
                                                ULONG* outLength, void** keyHandle);
    virtual uint32_t PerformExportPublicKey(ULONG keySpec, BYTE* out, ULONG* outLength);

    // Opens an enveloped RSA private key with this container's RSA private key of the key
    // specification: 0x0A000021 when the slot holds no RSA private key, else the key's result.
    virtual uint32_t RSADeEnvelope(ULONG keySpec, ULONG symmAlgId, const BYTE* wrappedKey, ULONG wrappedLength,
                                   const BYTE* encryptedKey, ULONG encryptedLength, Struct_RSAPRIVATEKEYBLOB* out);
    // The same with the ECC private key: 0x0A00001B when the slot holds none.
    virtual uint32_t ECCDeEnvelope(ULONG keySpec, const SKF_ENVELOPEDKEYBLOB* envelope, Struct_ECCPRIVATEKEYBLOB* out);

    // Raw key transfer through PerformImportKey and PerformExportKey (flag 0 public, 1 private).
    uint32_t ExportPublicKey1(ULONG keySpec, BYTE* out, ULONG* outLength);
    uint32_t ExportPrivateKey1(ULONG keySpec, BYTE* out, ULONG* outLength);
    uint32_t ImportPublicKey1(ULONG keySpec, const BYTE* data, ULONG length);
    uint32_t ImportPrivateKey1(ULONG keySpec, const BYTE* data, ULONG length);

    // The first live container of the application (by handle) whose name equals `name` ignoring
    // ASCII case; null when none. No reference is added.
    static CObjectContainerBase* ContainerFindByName(uintptr_t app, const char* name);
    // The same with a reference added for the caller (who releases it).
    static CObjectContainerBase* ContainerFindByNameRef(uintptr_t app, const char* name);

    // Detaches every live container of `app` and returns them with a reference added (the
    // application's Close calls it, tells each through ReleaseApplicationMembers, then releases
    // its own references and these). Not for other callers.
    static std::vector<CObjectContainerBase*> DetachAll(const CApplicationBase* app);
    // OnApplicationClosed under the container's own lock.
    void ReleaseApplicationMembers();
    // The live containers of the application, each with a reference for the caller.
    static std::vector<CObjectRef<CObjectContainerBase>> LiveOf(const CApplicationBase* app);
    // Whether one of the container's key or certificate slots holds the object.
    bool HoldsMember(const CPkcsBase* member);
    // The live container whose slots hold the object, with a reference; empty when none.
    static CObjectRef<CObjectContainerBase> HolderOf(const CPkcsBase* member);

    // The container is no longer on the key (another caller deleted it or stored another in
    // its place): it is detached from its application, lets go of its members, and from now on
    // its lock refuses every operation with 0x0A000034; finders pass it over. The caller holds
    // the application lock.
    void MarkGone();
    bool IsGone() const { return m_gone.load(); }

    // Before an operation that uses or changes what the container holds on the key: the
    // container checks that the key still holds itself and its members as it knows them, and
    // reads again what another caller changed (a member that is no longer on the key leaves its
    // slot; one stored in its place is found). 0; 0x0A000034 when the container itself is gone;
    // a failure to ask the key as it comes. The caller holds the container's lock and the
    // application's directory is entered. The base holds nothing of the key: 0.
    virtual uint32_t Refresh() { return 0; }

    // Before an operation that uses `use` of the container: the application's directory made the
    // key's current one and what the operation uses checked against the key, so that the
    // operation answers what the key holds now, or the container is gone (0x0A000034). The
    // caller holds the container's lock. The base runs Refresh, whatever the use: the family
    // enters its application's directory in its override first (the container layer calls
    // nothing of the application layer that holds it); a family that can check one member for
    // less may then leave the directory to what the check shows.
    virtual uint32_t EnterForUse(const ContainerUse& use);
    // Whether the key still holds the member as this object knows it, the key itself and not one
    // stored since in its place: for a caller that holds the member's own handle (a PKCS#11 key
    // object). 0 while it does, with the directory entered as by EnterForUse; SAR_FILE_NOT_EXIST
    // once the container no longer holds it (the container has let go of it); the container's
    // failure as it comes. The caller holds the container's lock. The base: EnterForUse of the
    // whole container, then whether its slots still hold the member.
    virtual uint32_t CheckMember(CPkcsBase* member);
    // An operation that used the container failed with `rc`: the code to answer. A family whose
    // key answers a missing container as it answers a missing key asks the key which it was
    // (0x0A000034 for a container that is gone). The base: `rc`.
    virtual uint32_t FailedOnKey(uint32_t rc) { return rc; }

protected:
    // The attribute that holds the name: CKA_CONTAINER_NAME unless the family keeps it elsewhere.
    virtual CK_ATTRIBUTE_TYPE NameAttribute() const { return CKA_CONTAINER_NAME; }

private:
    std::unique_ptr<IBehavorCon> m_behavorCon;
    std::unique_ptr<IBehavorConImportKeyPair> m_behavorImportKeyPair;
    std::unique_ptr<IBehavorConImportSessionKey> m_behavorSessionKey;
    std::unique_ptr<IBehavorConGenerateDataWithECC> m_behavorAgreement;
    std::atomic<CApplicationBase*> m_app;
    std::atomic<CUKeyBase*> m_device;
    // Set when the container is detached from its closed application.
    std::atomic<bool> m_appClosed{false};
    // Set when the container is no longer on the key (MarkGone).
    std::atomic<bool> m_gone{false};
    CKeyCriticalSection m_section;
    // The applications pinned by lock(), one entry per nested lock, guarded by m_section.
    std::vector<CApplicationBase*> m_pins;
    mutable std::mutex m_nameMutex;
    std::string m_nameText;
};
