// Mass2 commands on the card as a whole, on an application's PINs and on applications.
#include <algorithm>
#include <cstring>

#include "tokenh_lib/apdu/StatusWordMap.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2Command.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

using namespace mass2cmd;

namespace {

constexpr unsigned kPinMinLength = 6;
constexpr unsigned kPinBlockLength = 16;
// The label and the serial number fields of the card's information record.
constexpr size_t kCardTextField = sizeof(Struct_cosDEVINFO::label);
static_assert(sizeof(Struct_cosDEVINFO::serialNumber) == kCardTextField, "one limit for both texts");

Bytes NameBytes(const char* name) { return Bytes(name, name + std::strlen(name)); }

uint16_t U16At(const Bytes& b, size_t at) { return LoadBE16(b.data() + at); }
uint32_t U32At(const Bytes& b, size_t at) { return LoadBE32(b.data() + at); }

}  // namespace

// Whether a card name list ends inside the answer: empty (no names), a lone closing NUL, or names
// each with its NUL followed by the closing NUL.
bool NameListIsClosed(const Bytes& answer) {
    size_t n = answer.size();
    if (n == 0) return true;
    if (answer[n - 1] != 0) return false;
    return n == 1 || answer[n - 2] == 0;
}

// Copies a card name list to the caller: the whole list or nothing; the length is always set.
// The card answers a list without names with no bytes at all; the caller gets the list every
// family gives then, its closing NUL alone (length 1), so that a walk over it ends at once.
uint32_t Mass2NameListOut(const Bytes& answer, char* list, unsigned int* length) {
    if (answer.size() > 0xFFFFFFFFu || !NameListIsClosed(answer)) return kBadAnswer;
    static const unsigned char kEmptyList[] = {0};
    const unsigned char* names = answer.empty() ? kEmptyList : answer.data();
    const unsigned int n = answer.empty() ? 1u : static_cast<unsigned int>(answer.size());
    uint32_t rc = SAR_OK;
    if (list) {
        if (*length < n)
            rc = SAR_BUFFER_TOO_SMALL;
        else
            std::memcpy(list, names, n);
    }
    *length = n;
    return rc;
}

uint32_t CApduMgrMass2::InitDev(const char* serialNumber) {
    if (!serialNumber) return SAR_INVALIDPARAMERR;
    Bytes data = NameBytes(serialNumber);
    // The card keeps the serial number in a field of its information record: a longer one is
    // refused here, before the card is asked (it would answer with its bare status word).
    if (data.size() > kCardTextField || !FitsData(data.size())) return SAR_INDATALENERR;
    Bytes cmd = WithData(Header(kCla, 0x00, 0x00, 0x02), data);
    return Transmit_Apdu(cmd);
}

uint32_t CApduMgrMass2::SetLabel(const char* label, int length) {
    if (length < 0 || (!label && length > 0)) return SAR_INVALIDPARAMERR;
    // As the serial number: the label field of the card's record holds 32 bytes.
    if (static_cast<size_t>(length) > kCardTextField || !FitsData(static_cast<size_t>(length))) return SAR_INDATALENERR;
    Bytes data;
    PutBytes(data, label, static_cast<size_t>(length));
    Bytes cmd = WithData(Header(kCla, 0x02, 0x00, 0x00), data);
    return Transmit_Apdu(cmd);
}

uint32_t CApduMgrMass2::GetDevInfo(Struct_cosDEVINFO* record) {
    if (!record) return SAR_INVALIDPARAMERR;
    Bytes cmd = WithLe(Header(kCla, 0x04, 0x00, 0x00), 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    if (answer.size() < sizeof(Struct_cosDEVINFO)) return kBadAnswer;
    Struct_cosDEVINFO r;
    std::memcpy(&r, answer.data(), sizeof(r));
    r.algSymCap = U32At(answer, 200);
    r.algAsymCap = U32At(answer, 204);
    r.algHashCap = U32At(answer, 208);
    r.devAuthAlgId = U32At(answer, 212);
    r.totalSpace = U32At(answer, 216);
    r.freeSpace = U32At(answer, 220);
    r.maxDataLength = U16At(answer, 224);
    r.number226 = U16At(answer, 226);
    r.number228 = U16At(answer, 228);
    r.number232 = U16At(answer, 232);
    *record = r;
    return SAR_OK;
}

uint32_t CApduMgrMass2::DevAuth(unsigned char p2, const unsigned char* data, int length) {
    if (!data || length < 0) return SAR_INVALIDPARAMERR;
    if (!FitsData(static_cast<size_t>(length))) return SAR_INDATALENERR;
    Bytes body(data, data + length);
    Bytes cmd = WithData(Header(kCla, 0x10, 0x00, p2), body);
    uint32_t rc = Transmit_Apdu(cmd);
    SecureWipe(body.data(), body.size());
    SecureWipe(cmd.data(), cmd.size());
    return rc;
}

uint32_t CApduMgrMass2::ChangeDevAuthKey(unsigned char p2, const unsigned char* key, int length) {
    if (!key || length < 0) return SAR_INVALIDPARAMERR;
    if (!FitsData(static_cast<size_t>(length))) return SAR_INDATALENERR;
    Bytes body(key, key + length);
    Bytes cmd = WithData(Header(kCla, 0x12, 0x00, p2), body);
    uint32_t rc = Transmit_Apdu(cmd);
    SecureWipe(body.data(), body.size());
    SecureWipe(cmd.data(), cmd.size());
    return rc;
}

uint32_t CApduMgrMass2::GetPinInfo(uint16_t app, unsigned char type, unsigned char* maximum, unsigned char* remaining,
                                   unsigned char* isDefault) {
    Bytes data;
    ByteWriter(data).writeU16BE(app);
    Bytes cmd = WithDataLe(Header(kCla, 0x14, 0x00, type), data, 3);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    if (answer.size() < 3) return kBadAnswer;
    if (maximum) *maximum = answer[0];
    if (remaining) *remaining = answer[1];
    if (isDefault) *isDefault = answer[2];
    return SAR_OK;
}

uint32_t CApduMgrMass2::PinOutcome(uint32_t rc, uint16_t app, unsigned char type, unsigned int* retries) {
    if (IsWrongPinStatus(rc)) {
        if (retries) *retries = rc & 0x0F;
        return SAR_PIN_INCORRECT;
    }
    if (rc != SAR_OK) return rc;
    // The PIN command went through: that is the answer, whatever the count read after it gives
    // (a caller told that a PIN change failed would go on with the old PIN).
    unsigned char remaining = 0;
    if (GetPinInfo(app, type, nullptr, &remaining, nullptr) == SAR_OK && retries) *retries = remaining;
    return SAR_OK;
}

uint32_t CApduMgrMass2::VerifyPin(uint16_t app, unsigned char type, const char* pin, unsigned int* retries) {
    if (!pin) return SAR_INVALIDPARAMERR;
    Bytes random;
    uint32_t rc = GenRandom(8, random);
    if (rc != SAR_OK) return rc;
    unsigned char challenge[8];
    std::memcpy(challenge, random.data(), sizeof(challenge));  // GenRandom gives exactly 8
    unsigned char key[16];
    SecureKey(pin, key);
    Bytes data;
    ByteWriter(data).writeU16BE(app);
    SecureMessage(key, challenge, sizeof(challenge), data);
    SecureWipe(key, sizeof(key));
    Bytes cmd = WithData(Header(kClaSecure, 0x18, 0x00, type), data);
    rc = Transmit_Apdu(cmd);
    return PinOutcome(rc, app, type, retries);
}

uint32_t CApduMgrMass2::SendSecuredPinChange(unsigned char ins, unsigned char p2, uint16_t app, const char* keyPin,
                                             const char* newPin, unsigned int* retries, unsigned char infoType) {
    unsigned char key[16];
    SecureKey(keyPin, key);
    unsigned char block[kPinBlockLength] = {0};
    std::memcpy(block, newPin, std::min<size_t>(std::strlen(newPin), kPinBlockLength));
    Bytes message;
    SecureMessage(key, block, sizeof(block), message);
    SecureWipe(block, sizeof(block));

    Bytes cmd = Header(kClaSecure, ins, 0x00, p2);
    cmd.push_back(0x00);
    ByteWriter(cmd).writeU16BE(static_cast<uint16_t>(2 + message.size() + 4));
    ByteWriter(cmd).writeU16BE(app);
    cmd.insert(cmd.end(), message.begin(), message.end());
    uint32_t rc = SecureMac(key, cmd, cmd);
    SecureWipe(key, sizeof(key));
    if (rc != SAR_OK) return rc;
    rc = Transmit_Apdu(cmd);
    SecureWipe(cmd.data(), cmd.size());
    return PinOutcome(rc, app, infoType, retries);
}

uint32_t CApduMgrMass2::ChangePin(uint16_t app, unsigned char type, const char* oldPin, const char* newPin,
                                  unsigned int* retries) {
    if (!oldPin || !newPin) return SAR_INVALIDPARAMERR;
    size_t n = std::strlen(newPin);
    if (n < kPinMinLength || n > kPinBlockLength) return SAR_PIN_LEN_RANGE;
    return SendSecuredPinChange(0x16, type, app, oldPin, newPin, retries, type);
}

uint32_t CApduMgrMass2::UnblockPin(uint16_t app, const char* adminPin, const char* newUserPin, unsigned int* retries) {
    if (!adminPin || !newUserPin) return SAR_INVALIDPARAMERR;
    return SendSecuredPinChange(0x1A, 0x00, app, adminPin, newUserPin, retries, 0);
}

uint32_t CApduMgrMass2::ClearSecureState(uint16_t app) {
    Bytes data;
    ByteWriter(data).writeU16BE(app);
    Bytes cmd = WithData(Header(kCla, 0x1C, 0x00, 0x00), data);
    return Transmit_Apdu(cmd);
}

uint32_t CApduMgrMass2::CreateApplication(const Struct_cosAPPLICATIONINFO* record) {
    if (!record) return SAR_INVALIDPARAMERR;
    Bytes data;
    // Built in place: a reallocation would give back a block holding the administrator PIN.
    data.reserve(sizeof(record->name) + sizeof(record->adminPin) + 4 + sizeof(record->userPin) + 4 + 4 + 1 + 1 + 2);
    PutBytes(data, record->name, sizeof(record->name));
    PutBytes(data, record->adminPin, sizeof(record->adminPin));
    ByteWriter(data).writeU32BE(record->adminPinRetryCount);
    PutBytes(data, record->userPin, sizeof(record->userPin));
    ByteWriter(data).writeU32BE(record->userPinRetryCount);
    ByteWriter(data).writeU32BE(record->createFileRights);
    data.push_back(record->param1);
    data.push_back(record->param2);
    ByteWriter(data).writeU16BE(record->param3);
    Bytes cmd = WithData(Header(kCla, 0x20, 0x00, 0x00), data);
    uint32_t rc = Transmit_Apdu(cmd);
    SecureWipe(data.data(), data.size());
    SecureWipe(cmd.data(), cmd.size());
    return rc == kMass2SwExists ? SAR_APPLICATION_EXISTS : rc;
}

uint32_t CApduMgrMass2::EnumApplication(char* list, unsigned int* length) {
    if (!length) return SAR_INVALIDPARAMERR;
    Bytes cmd = WithLe(Header(kCla, 0x22, 0x00, 0x00), 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    return Mass2NameListOut(answer, list, length);
}

uint32_t CApduMgrMass2::DeleteApplication(const char* name) {
    if (!name || !*name) return SAR_INVALIDPARAMERR;
    Bytes data = NameBytes(name);
    if (!FitsData(data.size())) return SAR_NAMELENERR;
    Bytes cmd = WithData(Header(kCla, 0x24, 0x00, 0x00), data);
    return Transmit_Apdu(cmd);
}

uint32_t CApduMgrMass2::OpenApplication(const char* name, Struct_cosAPPLICATIONINFO_status* status) {
    if (!name || !*name || !status) return SAR_INVALIDPARAMERR;
    Bytes data = NameBytes(name);
    if (!FitsData(data.size())) return SAR_NAMELENERR;
    Bytes cmd = WithData(Header(kCla, 0x26, 0x00, 0x00), data);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    if (answer.size() < sizeof(Struct_cosAPPLICATIONINFO_status)) return kBadAnswer;
    Struct_cosAPPLICATIONINFO_status s;
    std::memcpy(&s, answer.data(), sizeof(s));
    s.number0 = U32At(answer, 0);
    s.number6 = U16At(answer, 6);
    s.appId = U16At(answer, 8);
    *status = s;
    return SAR_OK;
}

uint32_t CApduMgrMass2::CloseApplication(uint16_t app) {
    Bytes data;
    ByteWriter(data).writeU16BE(app);
    Bytes cmd = WithData(Header(kCla, 0x28, 0x00, 0x00), data);
    return Transmit_Apdu(cmd);
}
