#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "tokenh_lib/container/BehavorConDelegate.h"
#include "tokenh_lib/mass0/PropertyMass0.h"

class CApduMass0Base;
class CBaseObjAppBase;
class CApplicationMass0Base;
class CObjectContainerBase;
class CObjectContainerMass0;
class CPkcsBase;
class FactoryApplicationMass0Base;
class PropertyMass0;

// The container strategy of Mass0 containers. A stored key or certificate is a new entry of the
// application's object index with files of its own, made by the application's object factory
// and held by the application; its label ties it to the container (SetConAttributeRSA/ECC, or
// the certificate label the container prepared). A generated key pair is stored the same way as
// an imported one, the card's generation filling the new members' key files.
//
// Replacing members never leaves the key with some of the old and some of the new: the new
// objects' files are written first; then one command writes their index records, each over the
// record of the member it replaces (Commit). Only then are the old files deleted. When anything
// before that write fails, the new files are deleted again and the old members stay, usable.
// A key whose directory has no room for new files beside the old members has keys replaced in
// the old members' room instead, when they fit there: the old members' records are marked as
// being replaced until the new members are whole, and every use of a marked member is refused.
class BehavorConMass0 : public BehavorConDelegate {
public:
    BehavorConMass0(CObjectContainerMass0* container, CApduMass0Base* mass);

    using IBehavorCon::RSAImportPrv;
    using IBehavorCon::RSAImportPub;

    // CKA_TOKEN must be true (0xD1 before anything changes); the certificate carries the use
    // number of its key specification in CKA_JAVA_MIDP_SECURITY_DOMAIN.
    uint32_t ImportCert(ULONG keySpec, const CAttributeList* tmpl, void** handle) override;
    // 0xD0 without CKA_MODULUS_BITS or CKA_PUBLIC_EXPONENT.
    uint32_t RSAImportPub(ULONG keySpec, const CAttributeList* tmpl, void** handle) override;
    // 0xD0 without CKA_MODULUS_BITS. The key goes into its key file on the card; its attributes
    // keep no private component.
    uint32_t RSAImportPrv(ULONG keySpec, const CAttributeList* tmpl, void** handle) override;
    // 0x0A000006 for a null blob.
    uint32_t ImportEccPub(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey) override;
    uint32_t ImportEccPrv(ULONG keySpec, const Struct_ECCPRIVATEKEYBLOB* privateKey) override;
    // CKA_MODULUS_BITS from the private template, else the public one (0xD0 in neither).
    uint32_t GenKeyPairRSA(ULONG keySpec, const CAttributeList* privateTmpl, const CAttributeList* publicTmpl,
                           void** privateHandle, void** publicHandle) override;
    uint32_t GenKeyPairECC(ULONG keySpec, const CAttributeList* privateTmpl, const CAttributeList* publicTmpl,
                           void** privateHandle, void** publicHandle) override;
    // Both halves take the slots with one write of the index.
    uint32_t RSAImportKeyPair(ULONG keySpec, const Struct_RSAPRIVATEKEYBLOB* privateKey,
                              const Struct_RSAPUBLICKEYBLOB* publicKey) override;
    uint32_t ImportEccKeyPair(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey,
                              const Struct_ECCPRIVATEKEYBLOB* privateKey) override;

    // The container's name as the key's CKA_ID and CKA_LABEL, each only where the key has none.
    static void SetConAttributeRSA(CPkcsBase* key, const CObjectContainerBase* container);
    static void SetConAttributeECC(CPkcsBase* key, const CObjectContainerBase* container);

    // The certificate use number of a key specification in an application of that name: in "SM2"
    // 4 exchange, 3 signing, 5 CA; elsewhere 2, 1, 5.
    static unsigned char CertificateUse(const char* appName, ULONG keySpec);

private:
    enum class Member { Public, Private, Certificate };
    struct Placement {
        Member member;
        CPkcsBase* object;
    };
    class NewMembers;
    // One new member to store and how it is made and filled: its slot, how many files it has
    // (attributes, then a key's value), the step that makes it standing in the files it is given
    // (its record laid out over them, its attributes and a public key's value put in: nothing is
    // sent to the card; the object is held by the guard and named in `made`), and the step that
    // sends its value into its key file on the card (none where its files hold all of it).
    struct NewMember {
        Member member;
        int files;
        std::function<uint32_t(NewMembers& newMembers, const unsigned* files, CPkcsBase*& made)> make;
        std::function<uint32_t(CPkcsBase* made)> fill;
    };
    // Fills the made members' key files on the card (`placed` in the order of the new members):
    // the card generating a pair into them. Without one, each member's own fill runs in turn.
    using Fill = std::function<uint32_t(const std::vector<Placement>& placed)>;
    // The index record of a new member apart from its files: its type, flags and lengths.
    struct RecordLayout {
        uint8_t type;
        uint32_t flags;
        uint16_t valueLength;
        uint32_t modulusLength;
    };
    CPkcsBase* Current(ULONG keySpec, Member member) const;
    // The new members, their files written, take the container's slots of the key
    // specification: their records are written by one command, each over the record of the
    // member it replaces (one another caller changed meanwhile is not written over), the others
    // into the nearest free records. Then the old files are deleted (a file left behind is named
    // by no record) and the application drops the old members. Should the write fail, the key
    // keeps the old members and the code is returned (the caller then deletes the new files).
    uint32_t Commit(ULONG keySpec, const std::vector<Placement>& placed);
    // The new members take the container's slots of the key specification: in fresh files beside the
    // old members (StoreInFreeSlots) or, when the key has no room for those and the old members are all
    // there, in the old members' room (StoreInPlace). Slots whose members are marked as being
    // replaced in place are only ever finished in place, whatever room there is. `placed` names
    // the new objects in the order of the new members.
    uint32_t Store(ULONG keySpec, const std::vector<NewMember>& members, const Fill& fill,
                   std::vector<Placement>& placed);
    // Makes the new members in fresh files, fills them, writes their files, then commits them together;
    // on failure the new files are deleted again.
    uint32_t StoreInFreeSlots(ULONG keySpec, const std::vector<NewMember>& members, const Fill& fill,
                              std::vector<Placement>& placed);
    // The new members in the room of the members they replace (see the .cpp for the steps).
    uint32_t StoreInPlace(ULONG keySpec, const std::vector<NewMember>& members, const Fill& fill,
                          std::vector<Placement>& placed);
    // `fill`, or each member's own.
    static uint32_t RunFill(const std::vector<NewMember>& members, const Fill& fill,
                            const std::vector<Placement>& placed);
    // Store, the handle (where asked for) the first member's.
    uint32_t StoreMembers(ULONG keySpec, const std::vector<NewMember>& members, void** handle);
    // A new member made by the application's factory standing in `files`, its record laid out;
    // `attributes` puts in its attributes.
    template <class T, class Attributes>
    uint32_t MakeMember(NewMembers& newMembers, const unsigned* files, CPkcsBase*& made,
                        T* (FactoryApplicationMass0Base::*create)(), const RecordLayout& layout, Attributes attributes);
    NewMember RSAPublic(ULONG keySpec, const CAttributeList* tmpl);
    NewMember RSAPrivate(ULONG keySpec, const CAttributeList* tmpl);
    NewMember EccPublic(ULONG keySpec, const Struct_ECCPUBLICKEYBLOB* publicKey);
    NewMember EccPrivate(ULONG keySpec, const Struct_ECCPRIVATEKEYBLOB* privateKey);
    uint32_t GenKeyPair(bool rsa, ULONG keySpec, const CAttributeList* privateTmpl, const CAttributeList* publicTmpl,
                        void** privateHandle, void** publicHandle);
    struct PairRequest {
        bool rsa;
        ULONG keySpec;
        ULONG bits;  // RSA only
        const CAttributeList* privateTmpl;
        const CAttributeList* publicTmpl;
    };
    // A member in a slot of the new members' marked as being replaced in place.
    bool BeingReplaced(ULONG keySpec, const std::vector<NewMember>& members) const;
    // A half of a generated pair, with its attributes from the template and, until the card
    // generates the pair, a stand-in key of the size asked for (the layout its attributes will
    // have).
    NewMember PairHalf(const PairRequest& request, Member member);
    // The card generates the pair into the members' key files; the public key goes into both.
    uint32_t GenerateInto(const PairRequest& request, CPkcsBase* pub, CPkcsBase* prv);
    // Index records written by one command when they lie close enough, else one after the
    // other in the order given.
    struct RecordWrite {
        uint8_t index;
        const unsigned char* record;
    };
    uint32_t WriteRecords(const std::vector<RecordWrite>& writes);

    CObjectContainerMass0* m_container;
    CApduMass0Base* m_mass;
};
