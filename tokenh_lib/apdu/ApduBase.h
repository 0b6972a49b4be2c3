#pragma once
#include <cstdint>
#include <vector>

#include "tokenh_lib/device/SkfRecordsFwd.h"

class CUKeyBase;

// The command set of a device family: the device-level operations it performs with APDUs.
// Every operation except GetUKey returns a 32-bit result code, 0 on success. The order of the
// virtual operations is the order the device behaviours rely on; new ones go at the end.
class CApduBase {
public:
    virtual ~CApduBase();

    virtual CUKeyBase* GetUKey() = 0;
    virtual uint32_t Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) = 0;
    virtual uint32_t Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) = 0;
    virtual uint32_t Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) = 0;
    virtual uint32_t Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) = 0;
    virtual uint32_t InitDev(const char* serialNumber) = 0;
    // role: 1 sponsor, 0 responder.
    virtual uint32_t ECC_KeyExchange(unsigned char role, unsigned short keyFileId, Struct_ECCPUBLICKEYBLOB* ownPublic,
                                     Struct_ECCPUBLICKEYBLOB* ownTempPublic, Struct_ECCPRIVATEKEYBLOB* ownTempPrivate,
                                     const unsigned char* ownId, unsigned int ownIdLength,
                                     Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic,
                                     const unsigned char* peerId, unsigned int peerIdLength,
                                     std::vector<unsigned char>& out) = 0;
    virtual uint32_t ProProcessing1(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* id,
                                    unsigned int idLength, std::vector<unsigned char>& out) = 0;
    virtual uint32_t SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                                 Struct_ECCCIPHERBLOB* cipher) = 0;
    virtual uint32_t SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, Struct_ECCCIPHERBLOB* cipher,
                                 unsigned char* out) = 0;
    virtual uint32_t SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data, int length,
                              Struct_ECCSIGNATUREBLOB* signature) = 0;
    virtual uint32_t SM2_Verify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                                Struct_ECCSIGNATUREBLOB* signature) = 0;
    virtual uint32_t ECCGenerate(unsigned int bits, Struct_ECCPUBLICKEYBLOB* publicKey,
                                 Struct_ECCPRIVATEKEYBLOB* privateKey) = 0;
    virtual uint32_t RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* publicKey,
                                    Struct_RSAPRIVATEKEYBLOB* privateKey) = 0;
    // Appends `length` random bytes to `out`.
    virtual uint32_t GenRandom(int length, std::vector<unsigned char>& out) = 0;
    virtual uint32_t WriteLabel(const char* label) = 0;
    virtual uint32_t GetDeviceInfo(Struct_DEVINFO* info) = 0;
    virtual uint32_t DevAuth(const unsigned char* data, unsigned int length) = 0;
    virtual uint32_t ChangeDevAuthKey(const unsigned char* key, unsigned int length) = 0;
    virtual uint32_t CreateApp(const char* name, const char* adminPin, unsigned int adminPinTries, const char* userPin,
                               unsigned int userPinTries, unsigned int createFileRights) = 0;
    // A list of NUL-terminated names followed by one more NUL; a null buffer asks for the size.
    virtual uint32_t EnumApp(char* names, unsigned int* size) = 0;
    virtual uint32_t DeleteApp(const char* name) = 0;
    // Whether the caller holds the key owner's right to erase the key or send it to its boot
    // loader, as the family's card tells it (device authentication, or what stands for it): 0 when
    // the key holds no application (nothing of anyone's is lost) or the card grants that right,
    // else the card's refusal. Sends what the question needs and changes nothing on the key.
    virtual uint32_t CheckOwnerRight() = 0;
    // Whether a device authentication leaves a state on the key (the owner's) that outlives the
    // command and the program that made it: the device then keeps it as the owner's log-in and
    // ends it by EndOwnerState (CUKeyBase::PerformDevAuth). None by default.
    virtual bool KeepsOwnerState() const { return false; }
    // Ends the owner's state on the key: 0 once none stands (also when none stood),
    // kOwnerStateStands when the end was sent and the key kept the state, else the key's failure.
    // The caller holds the device lock.
    virtual uint32_t EndOwnerState() { return 0; }
    // Whether the card keeps state that a caller builds on across exports and any other caller's
    // command replaces (the challenge a device authentication answers, a running digest): the
    // device then records whose it is (CUKeyBase::CardState). None by default.
    virtual bool KeepsCallersState() const { return false; }
    static constexpr uint32_t kOwnerStateStands = 0x0A000001;
    // Whether that end spends one of the device key's tries (it is then sent only while they are
    // at their maximum, CUKeyBase::EndOwnerStateLocked).
    virtual bool OwnerStateEndSpendsATry() const { return false; }
    // The value that authenticates the device with the device key this library lays out on the
    // key (the settings'), over the card's 8-byte `random`: offered by the families whose device
    // key the library writes (Mass1); 0x0A000003 elsewhere.
    virtual uint32_t LaidOutDevAuthValue(const std::vector<unsigned char>& random, std::vector<unsigned char>& value) {
        (void)random;
        (void)value;
        return 0x0A000003;
    }

    // Send one APDU through the device's APDU exchanger (status words handled there). The
    // second form appends the answer data, status word removed, on success.
    uint32_t Transmit_Apdu(std::vector<unsigned char>& command);
    uint32_t Transmit_Apdu(std::vector<unsigned char>& command, std::vector<unsigned char>& answer);
    // A command whose refusal for the security state answers the caller's question (see
    // CApduTransmitBase::Probe_Apdu).
    uint32_t Probe_Apdu(std::vector<unsigned char>& command);
};
