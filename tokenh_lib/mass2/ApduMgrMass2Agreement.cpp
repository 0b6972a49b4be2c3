// Mass2 SM2 key agreement: the sponsor's data, the responder's data and key, the sponsor's key.
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2Command.h"
#include "tokenh_lib/mass2/Mass2KeyForms.h"
#include "util/ByteReader.h"
#include "util/ErrorCodes.h"

using namespace mass2cmd;

namespace {

// The 8-byte head shared by the agreement commands: app and con as 2 bytes each and algId as 4,
// all big-endian. For example, app 1, con 2 and algId 0x00000401 give 00 01 00 02 00 00 04 01.
Bytes AppConAlg(uint16_t app, uint16_t con, uint32_t algId) {
    Bytes b;
    ByteWriter(b).writeU16BE(app);
    ByteWriter(b).writeU16BE(con);
    ByteWriter(b).writeU32BE(algId);
    return b;
}

// An identifier as its 4-byte length and its bytes.
void PutId(Bytes& b, const unsigned char* id, unsigned int length) {
    // The length word is written big-endian and always as 4 bytes, so an empty identifier still
    // adds 00 00 00 00.
    ByteWriter(b).writeU32BE(length);
    PutBytes(b, id, length);
}

// A temporary public key and a 4-byte number after it; both outputs written only when the whole
// answer reads.
uint32_t KeyAndNumberOut(const Bytes& answer, Struct_ECCPUBLICKEYBLOB* key, uint32_t* number) {
    ByteReader r(answer.data(), answer.size());
    // The key is parsed into a copy of the caller's blob. An answer that ends before the key or
    // the 4-byte number leaves both outputs untouched and gives kBadAnswer.
    Struct_ECCPUBLICKEYBLOB read = *key;
    uint32_t value = 0;
    if (!ReadEccPublicKey(r, &read) || !r.readU32BE(value)) return kBadAnswer;
    *key = read;
    *number = value;
    return SAR_OK;
}

}  // namespace

uint32_t CApduMgrMass2::GenerateAgreementDataWithECC(uint16_t app, uint16_t con, uint32_t algId,
                                                     const unsigned char* id, unsigned int idLength,
                                                     Struct_ECCPUBLICKEYBLOB* tempPublicKey, uint32_t* handle) {
    // The identifier pointer is required even when idLength is 0.
    if (!tempPublicKey || !handle || !id) return SAR_INVALIDPARAMERR;
    Bytes data = AppConAlg(app, con, algId);
    // The size check runs before the identifier is appended: the 8-byte head plus the 4-byte
    // length word plus the identifier. The length is widened to size_t first, so a large idLength
    // cannot wrap the sum.
    if (!FitsData(data.size() + 4 + static_cast<size_t>(idLength))) return SAR_INDATALENERR;
    PutId(data, id, idLength);
    Bytes cmd = WithDataLe(Header(kCla, 0x82, 0x00, 0x00), data, 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    return KeyAndNumberOut(answer, tempPublicKey, handle);
}

uint32_t CApduMgrMass2::GenerateAgreementDataAndKeyWithECC(uint16_t app, uint16_t con, uint32_t algId,
                                                           const Struct_ECCPUBLICKEYBLOB* sponsorKey,
                                                           const Struct_ECCPUBLICKEYBLOB* sponsorTempKey,
                                                           const unsigned char* idA, unsigned int idALength,
                                                           const unsigned char* idB, unsigned int idBLength,
                                                           Struct_ECCPUBLICKEYBLOB* tempPublicKey, uint32_t* keyId) {
    if (!sponsorKey || !sponsorTempKey || !idA || !idB || !tempPublicKey || !keyId) return SAR_INVALIDPARAMERR;
    Bytes data = AppConAlg(app, con, algId);
    // A public key that PutEccPublicKey will not encode counts as a bad parameter. Both key images
    // go in before the two identifiers.
    if (!PutEccPublicKey(data, *sponsorKey) || !PutEccPublicKey(data, *sponsorTempKey)) return SAR_INVALIDPARAMERR;
    // The 8 covers the two length words. Adding idBLength to the widened idALength keeps the sum
    // in size_t.
    if (!FitsData(data.size() + 8 + static_cast<size_t>(idALength) + idBLength)) return SAR_INDATALENERR;
    PutId(data, idA, idALength);
    PutId(data, idB, idBLength);
    Bytes cmd = WithDataLe(Header(kCla, 0x84, 0x00, 0x00), data, 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    // The number after the responder's temporary key is the agreed session key's identifier.
    return KeyAndNumberOut(answer, tempPublicKey, keyId);
}

uint32_t CApduMgrMass2::GenerateAgreementKeyWithECC(uint16_t app, uint16_t con, uint32_t handle,
                                                    const Struct_ECCPUBLICKEYBLOB* peerKey,
                                                    const Struct_ECCPUBLICKEYBLOB* peerTempKey, const unsigned char* id,
                                                    unsigned int idLength, uint32_t* keyId) {
    if (!peerKey || !peerTempKey || !id || !keyId) return SAR_INVALIDPARAMERR;
    Bytes data;
    // The sponsor's handle from GenerateAgreementDataWithECC takes the place that algId holds in
    // the other two steps.
    ByteWriter(data).writeU16BE(app);
    ByteWriter(data).writeU16BE(con);
    ByteWriter(data).writeU32BE(handle);
    if (!PutEccPublicKey(data, *peerKey) || !PutEccPublicKey(data, *peerTempKey)) return SAR_INVALIDPARAMERR;
    if (!FitsData(data.size() + 4 + static_cast<size_t>(idLength))) return SAR_INDATALENERR;
    PutId(data, id, idLength);
    // Le is 4 here, because the only answer expected is the 4-byte key identifier.
    Bytes cmd = WithDataLe(Header(kCla, 0x86, 0x00, 0x00), data, 4);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    ByteReader r(answer.data(), answer.size());
    uint32_t value = 0;
    // *keyId is written only when the answer holds at least 4 bytes.
    if (!r.readU32BE(value)) return kBadAnswer;
    *keyId = value;
    return SAR_OK;
}
