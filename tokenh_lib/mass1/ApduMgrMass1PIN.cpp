#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"

#include <cstring>
#include <string>

#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/Mass1Cipher.h"
#include "tokenh_lib/mass1/Mass1Settings.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

bool ValidBlob(const _DATA_BLOB* b) { return b && b->data; }

// Hex text of a PIN's 16-byte key: the PIN followed by 0xFF bytes.
std::string PinKeyHex(const unsigned char* pin, size_t n) {
    std::string s = Mass1Hex(pin, n);
    if (s.size() < 32) s.append(32 - s.size(), 'F');
    return s;
}

// Hex text of `record` padded with 0xFF to `size` bytes.
std::string PaddedRecord(const unsigned char* data, size_t n, size_t size) {
    std::vector<unsigned char> rec(size, 0xFF);
    rec[0] = static_cast<unsigned char>(n);
    std::memcpy(rec.data() + 1, data, n);
    std::string s = Mass1Hex(rec);
    SecureWipe(rec.data(), rec.size());
    return s;
}

// Fetches a challenge of n bytes as hex text.
ULONG ChallengeHex(ApduContext* ctx, unsigned n, std::string& hex) {
    unsigned char c[8] = {0};
    _DATA_BLOB b{n, c};
    ULONG rc = CApduMgrMass1::GetChallenge(ctx, n, &b);
    if (rc == SAR_OK) hex = Mass1Hex(c, n);
    return rc;
}

ULONG SendText(ApduContext* ctx, const std::string& text) {
    unsigned char answer[CApduMgrMass1::kAnswerCapacity];
    unsigned int len = sizeof(answer);
    return CApduMgrMass1::TK_DevApdu(ctx, text.c_str(), answer, &len);
}

// Record enciphered under `keyHex` and MACed over a fresh 4-byte challenge: `head` is the
// command header (CLA INS P1 P2 Lc) as text.
ULONG SendSecured(ApduContext* ctx, const std::string& head, const std::string& recordHex, const std::string& keyHex) {
    std::string crypt, challenge, mac, text;
    ULONG rc = Mass1DesText(recordHex, keyHex, true, crypt);
    if (rc == SAR_OK) rc = ChallengeHex(ctx, 4, challenge);
    if (rc == SAR_OK) {
        text.reserve(head.size() + crypt.size() + 8);
        text.append(head).append(crypt);
        rc = Mass1MacText(challenge + "00000000", text, keyHex, mac);
    }
    if (rc == SAR_OK) {
        text += mac;
        rc = SendText(ctx, text);
    }
    for (std::string* t : {&crypt, &challenge, &mac, &text}) Mass1WipeText(*t);
    return rc;
}

}  // namespace

ULONG CApduMgrMass1PIN::VerifyPIN(ApduContext* ctx, BYTE reference, const char* pin, unsigned int pinLength) {
    if (!ctx || !pin || pinLength > 16 || reference > 1) return SAR_INVALIDPARAMERR;
    std::string key = PinKeyHex(reinterpret_cast<const unsigned char*>(pin), pinLength);
    std::string challenge, crypt;
    ULONG rc = ChallengeHex(ctx, 8, challenge);
    if (rc == SAR_OK) rc = Mass1DesText(challenge, key, true, crypt);
    Mass1WipeText(key);
    if (rc != SAR_OK) return rc;
    std::vector<unsigned char> cryptogram;
    Mass1Unhex(crypt, cryptogram);
    _DATA_BLOB b{static_cast<uint32_t>(cryptogram.size()), cryptogram.data()};
    return VerifyPin(ctx, reference, 0, &b);
}

ULONG CApduMgrMass1PIN100::VerifyPIN(ApduContext* ctx, BYTE reference, const char* pin, unsigned int pinLength) {
    if (!ctx || !pin || pinLength == 0 || reference > 1) return SAR_INVALIDPARAMERR;
    unsigned int n = pinLength > 64 ? 64 : pinLength;
    std::vector<unsigned char> apdu =
        CApduMgrMass1::Command(0x00, 0x20, 0x00, reference, reinterpret_cast<const BYTE*>(pin), n);
    ULONG rc = CApduMgrMass1::Transmit_Apdu(ctx, apdu);
    SecureWipe(apdu.data(), apdu.size());
    return rc;
}

ULONG CApduMgrMass1PIN::VerifyPin(ApduContext* ctx, BYTE reference, BYTE mode, _DATA_BLOB* data) {
    if (!ctx || !ValidBlob(data) || data->length < 2 || data->length > 16 || mode > 1 || reference > 1)
        return SAR_INVALIDPARAMERR;
    if (mode == 0) {
        return CApduMgrMass1::Transmit_Apdu(
            ctx, CApduMgrMass1::Command(0x04, 0x20, 0x00, reference, data->data, data->length));
    }
    std::vector<unsigned char> state;
    ULONG rc = CApduMgrMass1::Transmit_Apdu(ctx, {0x00, 0x20, 0x01, reference, 0x02}, state);
    if (rc != SAR_OK) return rc;
    if (state.size() < 2) return SAR_FAIL;
    size_t n = state.size() < data->length ? state.size() : data->length;
    std::memcpy(data->data, state.data(), n);
    data->length = static_cast<uint32_t>(n);
    return SAR_OK;
}

ULONG CApduMgrMass1PIN::PinChange(ApduContext* ctx, BYTE reference, const _DATA_BLOB* oldPin,
                                  const _DATA_BLOB* newPin) {
    if (!ctx || !ValidBlob(oldPin) || !ValidBlob(newPin) || reference > 1) return SAR_INVALIDPARAMERR;
    if (oldPin->length < 2 || oldPin->length > 16 || newPin->length < 2 || newPin->length > 16)
        return SAR_INVALIDPARAMERR;
    if (reference == 0) {
        // The new administrator PIN is also written under the key-write key: a setting of the
        // wrong form must stop the change before the PIN itself changes.
        std::string keyWrite = Mass1Settings::KeyWriteKeyHex();
        const bool usable = !keyWrite.empty();
        Mass1WipeText(keyWrite);
        if (!usable) return SAR_FAIL;
    }
    // One change command: the PIN `to` enciphered under the PIN `from`, with the key's challenge.
    const auto change = [&](const _DATA_BLOB* from, const _DATA_BLOB* to) {
        std::string challenge;
        ULONG rc = ChallengeHex(ctx, 8, challenge);
        if (rc != SAR_OK) return rc;
        std::string k = PinKeyHex(from->data, from->length);
        std::string n = PinKeyHex(to->data, to->length);
        std::string c1, c2, text;
        rc = Mass1DesText(challenge, k, true, c1);
        if (rc == SAR_OK) rc = Mass1DesText(n, k, true, c2);
        if (rc == SAR_OK) {
            // The command text holds the new PIN enciphered under the old one.
            text.reserve(10 + c1.size() + c2.size());
            text.append("845E01").append(Mass1Hex(&reference, 1)).append("18");
            text += c1;
            text += c2;
            rc = SendText(ctx, text);
        }
        for (std::string* t : {&k, &n, &challenge, &c1, &c2, &text}) Mass1WipeText(*t);
        return rc;
    };
    ULONG rc = change(oldPin, newPin);
    if (rc != SAR_OK || reference != 0) return rc;
    // The administrator PIN also serves as a key of the application's key file. Where that key
    // cannot follow, the PIN is changed back, so that the call's failure means nothing changed;
    // a PIN that cannot be changed back is the new one, and the change is answered as made.
    rc = CApduMgrMass1::KeyWrite(ctx, 0x84, 0x38, 0x01, newPin->data, newPin->length, "");
    if (rc == SAR_OK) return SAR_OK;
    return change(newPin, oldPin) == SAR_OK ? rc : SAR_OK;
}

ULONG CApduMgrMass1PIN::PinReload(ApduContext* ctx, BYTE reference, const _DATA_BLOB* adminPin,
                                  const _DATA_BLOB* newPin) {
    if (!ctx || !ValidBlob(adminPin) || !ValidBlob(newPin) || reference > 1) return SAR_INVALIDPARAMERR;
    if (adminPin->length == 0 || adminPin->length > 16 || newPin->length == 0 || newPin->length > 16)
        return SAR_INVALIDPARAMERR;
    std::string k = PinKeyHex(adminPin->data, adminPin->length);
    std::string record = PaddedRecord(newPin->data, newPin->length, 24);
    ULONG rc = SendSecured(ctx, "845E00" + Mass1Hex(&reference, 1) + "1C", record, k);
    Mass1WipeText(k);
    Mass1WipeText(record);
    return rc;
}

ULONG CApduMgrMass1PIN::PinUnlock(ApduContext* ctx, BYTE reference, const _DATA_BLOB* key, const _DATA_BLOB* data) {
    if (!ctx || !ValidBlob(key) || !ValidBlob(data) || reference > 1) return SAR_INVALIDPARAMERR;
    if ((key->length != 8 && key->length != 16) || data->length == 0) return SAR_INVALIDPARAMERR;
    // The record is one length byte, the data and 0xFF filling to 8 bytes: one block, so the
    // data holds at most 7 bytes.
    if (data->length > 7) return SAR_INVALIDPARAMERR;
    std::string k = Mass1Hex(key->data, key->length);
    std::string record = PaddedRecord(data->data, data->length, 8);
    ULONG rc = SendSecured(ctx, "842400010C", record, k);
    Mass1WipeText(k);
    Mass1WipeText(record);
    return rc;
}

ULONG CApduMgrMass1PIN::GetPinState(ApduContext* ctx, BYTE reference, std::vector<unsigned char>& out) {
    if (!ctx) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> state;
    ULONG rc = CApduMgrMass1::Transmit_Apdu(ctx, {0x00, 0x20, 0x01, reference, 0x02}, state);
    if (rc != SAR_OK) return rc;
    if (state.size() < 2) return SAR_FAIL;
    out.insert(out.end(), state.begin(), state.begin() + 2);
    return SAR_OK;
}

ULONG CApduMgrMass1PIN::ClearStatus(ApduContext* ctx) {
    return CApduMgrMass1::Transmit_Apdu(ctx, {0x00, 0x00, 0x03, 0x00});
}
