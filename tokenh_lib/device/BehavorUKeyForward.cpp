/*
 * Implements BehavorUKeyCommandSet by handing each device operation to the family's command set,
 * fetched through CommandSet() on every call, and returning its code unchanged. Random generation
 * alone may take another path: when the family asks for pieces, GenRandomInPieces splits the
 * request into 16-, 8- and 4-byte commands via FetchPiece. FetchPiece checks each piece's length
 * and wipes any bytes it rejects. A missing command set makes every operation fail with SAR_FAIL
 * before anything is sent.
 */
#include "tokenh_lib/device/BehavorUKeyForward.h"

#include "tokenh_lib/device/CommandSetDevice.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// One request of `piece` bytes; the command set must append exactly that many.
uint32_t FetchPiece(CApduBase& commandSet, int piece, std::vector<unsigned char>& out) {
    // Remember where this piece starts, so a wrong-sized answer can be cut back to exactly what
    // the vector held before the call.
    size_t before = out.size();
    uint32_t rc = commandSet.GenRandom(piece, out);
    if (rc != SAR_OK) return rc;
    if (out.size() != before + static_cast<size_t>(piece)) {
        // Never hand on missing or surplus bytes as random.
        if (out.size() > before) {
            // Wipe before resizing, because shrinking a vector leaves the removed bytes in its
            // storage unerased.
            SecureWipe(out.data() + before, out.size() - before);
            out.resize(before);
        }
        return SAR_GENRANDERR;
    }
    return SAR_OK;
}

}  // namespace

// Example n = 29: one 16-byte piece leaves 13, an 8-byte piece leaves 5, a 4-byte piece leaves 1,
// and the last 4-byte piece contributes 1 byte: 16+8+4+1 = 29 appended.
uint32_t GenRandomInPieces(CApduBase& commandSet, int n, std::vector<unsigned char>& out) {
    uint32_t rc;
    // Any number of full 16-byte pieces comes first. After them n is at most 15, so each smaller
    // size is needed at most once.
    while (n > 15) {
        if ((rc = FetchPiece(commandSet, 16, out)) != SAR_OK) return rc;
        n -= 16;
    }
    if (n > 7) {
        if ((rc = FetchPiece(commandSet, 8, out)) != SAR_OK) return rc;
        n -= 8;
    }
    if (n > 3) {
        if ((rc = FetchPiece(commandSet, 4, out)) != SAR_OK) return rc;
        n -= 4;
    }
    // A remainder of 1 to 3 bytes still costs a 4-byte request. It lands in a separate vector so
    // the unused bytes never reach `out`, and that vector is wiped whether the piece succeeded or
    // not.
    if (n >= 1) {
        std::vector<unsigned char> last;
        rc = FetchPiece(commandSet, 4, last);
        // FetchPiece succeeded, so `last` holds exactly 4 bytes and n is at most 3 here; the range
        // stays inside it.
        if (rc == SAR_OK) out.insert(out.end(), last.begin(), last.begin() + n);
        SecureWipe(last.data(), last.size());
        if (rc != SAR_OK) return rc;
    }
    return SAR_OK;
}

// Expands to a whole function body. It declares a local named commandSet and returns on both
// paths, so it must be the only statement in the method.
#define FORWARD(call)                     \
    CApduBase* commandSet = CommandSet(); \
    if (!commandSet) return SAR_FAIL;     \
    return commandSet->call

uint32_t BehavorUKeyCommandSet::GenRandom(int length, std::vector<unsigned char>& out) {
    CApduBase* commandSet = CommandSet();
    if (!commandSet) return SAR_FAIL;
    if (m_randomInPieces) return GenRandomInPieces(*commandSet, length, out);
    return commandSet->GenRandom(length, out);
}

uint32_t BehavorUKeyCommandSet::WriteLabel(const char* label) { FORWARD(WriteLabel(label)); }

uint32_t BehavorUKeyCommandSet::GetDeviceInfo(Struct_DEVINFO* info) { FORWARD(GetDeviceInfo(info)); }

uint32_t BehavorUKeyCommandSet::DevAuth(const unsigned char* data, unsigned int length) {
    FORWARD(DevAuth(data, length));
}

uint32_t BehavorUKeyCommandSet::ChangeDevAuthKey(const unsigned char* key, unsigned int length) {
    FORWARD(ChangeDevAuthKey(key, length));
}

uint32_t BehavorUKeyCommandSet::CreateApp(const char* name, const char* adminPin, unsigned int adminPinTries,
                                          const char* userPin, unsigned int userPinTries,
                                          unsigned int createFileRights) {
    FORWARD(CreateApp(name, adminPin, adminPinTries, userPin, userPinTries, createFileRights));
}

// `names` and `size` go through untouched, so the size query and the buffer-too-small handling are
// the command set's own.
uint32_t BehavorUKeyCommandSet::EnumApp(char* names, unsigned int* size) { FORWARD(EnumApp(names, size)); }

uint32_t BehavorUKeyCommandSet::DeleteApp(const char* name) { FORWARD(DeleteApp(name)); }

uint32_t BehavorUKeyCommandSet::Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    FORWARD(Enc_SSF33(key, in, out));
}

uint32_t BehavorUKeyCommandSet::Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    FORWARD(Dec_SSF33(key, in, out));
}

uint32_t BehavorUKeyCommandSet::Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    FORWARD(Enc_SM1(key, in, out));
}

uint32_t BehavorUKeyCommandSet::Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    FORWARD(Dec_SM1(key, in, out));
}

uint32_t BehavorUKeyCommandSet::ProProcessing1(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* id,
                                               unsigned int idLength, std::vector<unsigned char>& out) {
    FORWARD(ProProcessing1(publicKey, id, idLength, out));
}

// The serial number string is passed on without a length or null check here.
uint32_t BehavorUKeyCommandSet::InitDev(const char* serialNumber) { FORWARD(InitDev(serialNumber)); }

uint32_t BehavorUKeyCommandSet::SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data,
                                            int length, Struct_ECCCIPHERBLOB* cipher) {
    FORWARD(SM2_Encrypt(publicKey, data, length, cipher));
}

uint32_t BehavorUKeyCommandSet::SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, Struct_ECCCIPHERBLOB* cipher,
                                            unsigned char* out) {
    FORWARD(SM2_Decrypt(privateKey, cipher, out));
}

uint32_t BehavorUKeyCommandSet::SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data,
                                         int length, Struct_ECCSIGNATUREBLOB* signature) {
    FORWARD(SM2_Sign(privateKey, data, length, signature));
}

uint32_t BehavorUKeyCommandSet::SM2_Verify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data,
                                           int length, Struct_ECCSIGNATUREBLOB* signature) {
    FORWARD(SM2_Verify(publicKey, data, length, signature));
}

uint32_t BehavorUKeyCommandSet::ECCGenerate(unsigned int bits, Struct_ECCPUBLICKEYBLOB* publicKey,
                                            Struct_ECCPRIVATEKEYBLOB* privateKey) {
    FORWARD(ECCGenerate(bits, publicKey, privateKey));
}

// Last of the forwarded operations. #undef keeps the macro, with its hidden local, from leaking
// into any later code in this unit.
uint32_t BehavorUKeyCommandSet::RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* publicKey,
                                               Struct_RSAPRIVATEKEYBLOB* privateKey) {
    FORWARD(RSA_GenKeyPair(bits, publicKey, privateKey));
}

#undef FORWARD
