/*
 * Builds Mass1 APDUs and carries them to the card as hexadecimal text. Transmit turns command
 * bytes into text, TK_DevApdu copies and trims it, and APDU_Send decodes it again. A reset is sent
 * once; any other command goes through RunApduExchange, with CMDToSAR turning status words into
 * result codes. Deliver then hands the answer to the caller. KeyWrite MACs its enciphered 0x84
 * records over a card challenge from GetChallenge, and command, key and answer buffers are wiped
 * after each exchange.
 */
#include "tokenh_lib/mass1/ApduMgrMass1.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "tokenh_lib/apdu/ApduExchange.h"
#include "tokenh_lib/apdu/StatusWordMap.h"
#include "tokenh_lib/mass1/Mass1Cipher.h"
#include "tokenh_lib/mass1/Mass1Settings.h"
#include "util/Endian.h"
#include "util/ErrorCodes.h"
#include "util/HelpUtil.h"
#include "util/SecureMemory.h"

namespace {

// Longest APDU text, in characters, plus one: a command has at most 255 bytes.
constexpr size_t kMaxText = 512;

// The n data bytes of an exchange handed to the caller: a null buffer asks for the size, a short
// one gets 0x0A000020; the length is reported in every case.
ULONG Deliver(const unsigned char* data, size_t n, unsigned char* answer, unsigned int* answerLength) {
    if (answer) {
        if (*answerLength < n) {
            *answerLength = static_cast<unsigned int>(n);
            return SAR_BUFFER_TOO_SMALL;
        }
        if (n) std::memcpy(answer, data, n);
    }
    *answerLength = static_cast<unsigned int>(n);
    return SAR_OK;
}

// One frame through the device, into a fresh 512-byte answer buffer.
ULONG SendOnce(ApduContext* ctx, const unsigned char* command, size_t length, std::vector<unsigned char>& answer) {
    unsigned char buf[CApduMgrMass1::kAnswerCapacity];
    std::memset(buf, 0, sizeof(buf));
    unsigned int cmdLen = static_cast<unsigned int>(length);
    unsigned int ansLen = sizeof(buf);
    ULONG rc = ctx->transmit(command, &cmdLen, buf, &ansLen);
    if (rc == SAR_OK) {
        // A transport that reports more bytes than the buffer holds is refused rather than copied
        // past its end.
        if (ansLen > sizeof(buf))
            rc = SAR_FAIL;
        else
            answer.assign(buf, buf + ansLen);
    }
    SecureWipe(buf, sizeof(buf));
    return rc;
}

// Formats one number into at most 31 characters: Text("00840000%02X", 16) gives "0084000010".
std::string Text(const char* fmt, unsigned v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

// Text of `digits` hex digits: `text` followed by F digits up to that length.
std::string PadF(const char* text, size_t digits) {
    // PadF("1234", 8) gives "1234FFFF"; text already that long or longer is returned unchanged.
    std::string s(text);
    if (s.size() < digits) s.append(digits - s.size(), 'F');
    return s;
}

}  // namespace

std::vector<unsigned char> CApduMgrMass1::Command(BYTE cla, BYTE ins, BYTE p1, BYTE p2, const BYTE* data, size_t n) {
    // Lc holds only the low byte of n, so callers keep n at most 255: 8 data bytes for 00 82 00 01
    // give 00 82 00 01 08 followed by the data.
    std::vector<unsigned char> apdu(5 + n);
    apdu[0] = cla;
    apdu[1] = ins;
    apdu[2] = p1;
    apdu[3] = p2;
    apdu[4] = static_cast<unsigned char>(n);
    if (n) std::memcpy(apdu.data() + 5, data, n);
    return apdu;
}

std::vector<unsigned char> CApduMgrMass1::Command(BYTE cla, BYTE ins, uint16_t p1p2, const BYTE* data, size_t n) {
    std::vector<unsigned char> apdu = Command(cla, ins, 0, 0, data, n);
    StoreBE16(apdu.data() + 2, p1p2);
    return apdu;
}

ULONG CApduMgrMass1::TK_DevApdu(ApduContext* ctx, const char* text, unsigned char* answer, unsigned int* answerLength) {
    // Unlike APDU_Send, a null answer buffer is refused here, so callers on this path cannot ask
    // for the size alone.
    if (!text || !answer || !answerLength) return SAR_INVALIDPARAMERR;
    size_t len = strnlen(text, kMaxText);
    if (len >= kMaxText) return SAR_INVALIDPARAMERR;
    char copy[kMaxText];
    std::memcpy(copy, text, len);
    copy[len] = '\0';
    int kept = static_cast<int>(len);
    CHelpUtil::TrimSpace(copy, static_cast<int>(len), copy, &kept);
    copy[kept < 0 ? 0 : kept] = '\0';
    ULONG rc = APDU_Send(ctx, copy, answer, answerLength);
    SecureWipe(copy, sizeof(copy));
    return rc;
}

ULONG CApduMgrMass1::APDU_Send(ApduContext* ctx, const char* text, unsigned char* answer, unsigned int* answerLength) {
    if (!ctx || !text || !answerLength) return SAR_INVALIDPARAMERR;
    size_t len = strnlen(text, kMaxText);
    // An even, non-zero count below 512 digits means at most 255 command bytes; the decoder must
    // return exactly len / 2 bytes, so a non-hex digit fails here.
    if (len >= kMaxText || len % 2 || len == 0) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> command(len / 2);
    if (CHelpUtil::HexAsc2Hex(command.data(), text, static_cast<int>(len)) != static_cast<int>(command.size()))
        return SAR_INVALIDPARAMERR;

    // Room for every piece the exchange may gather (each send answers at most 512 bytes), so
    // that appending never moves the answer and leaves a copy behind.
    std::vector<unsigned char> received;
    received.reserve(kApduMaxSends * kAnswerCapacity);
    ULONG rc;
    // The text "0000000000" sent by Reset is recognised by its first eight zeros and bypasses the
    // status-word handling.
    if (len >= 8 && std::strncmp(text, "00000000", 8) == 0) {
        // The reset: whatever the key answers is the result, status word included.
        rc = SendOnce(ctx, command.data(), command.size(), received);
    } else {
        ApduSender send = [ctx](const unsigned char* c, size_t n, std::vector<unsigned char>& a) {
            return SendOnce(ctx, c, n, a);
        };
        // Every other command runs through RunApduExchange, which may send more than once and maps
        // the status word through CMDToSAR.
        rc = RunApduExchange(command.data(), command.size(), send, &CMDToSAR, received);
    }
    if (rc == SAR_OK) rc = Deliver(received.data(), received.size(), answer, answerLength);
    SecureWipe(command.data(), command.size());
    SecureWipe(received.data(), received.capacity());
    return rc;
}

ULONG CApduMgrMass1::Transmit(ApduContext* ctx, const unsigned char* apdu, unsigned int length, unsigned char* answer,
                              unsigned int* answerLength) {
    if (!ctx || !apdu) return SAR_INVALIDPARAMERR;
    // Below 256 bytes the hex text stays under 512 characters: 255 bytes give 510 digits, which
    // TK_DevApdu accepts.
    if (length == 0 || length >= kMaxText / 2) return SAR_INVALIDPARAMERR;
    std::string text = Mass1Hex(apdu, length);
    ULONG rc = TK_DevApdu(ctx, text.c_str(), answer, answerLength);
    Mass1WipeText(text);
    return rc;
}

ULONG CApduMgrMass1::Transmit_Apdu(ApduContext* ctx, const std::vector<unsigned char>& apdu) {
    // The card's answer is gathered and wiped; only the result code reaches the caller.
    std::vector<unsigned char> dropped;
    ULONG rc = Transmit_Apdu(ctx, apdu, dropped);
    SecureWipe(dropped.data(), dropped.size());
    return rc;
}

ULONG CApduMgrMass1::Transmit_Apdu(ApduContext* ctx, const std::vector<unsigned char>& apdu,
                                   std::vector<unsigned char>& out) {
    if (apdu.empty()) return SAR_INVALIDPARAMERR;
    unsigned char buf[kAnswerCapacity];
    unsigned int len = sizeof(buf);
    ULONG rc = Transmit(ctx, apdu.data(), static_cast<unsigned int>(apdu.size()), buf, &len);
    if (rc == SAR_OK) out.insert(out.end(), buf, buf + len);
    SecureWipe(buf, sizeof(buf));
    return rc;
}

ULONG CApduMgrMass1::GetChallenge(ApduContext* ctx, unsigned int n, _DATA_BLOB* blob) {
    if (!ctx || !blob || !blob->data) return SAR_INVALIDPARAMERR;
    // n may not exceed the blob's capacity; since total never passes n, no fetch writes past
    // blob->data + n.
    if (blob->length < n) return SAR_BUFFER_TOO_SMALL;
    unsigned char piece[kAnswerCapacity];
    unsigned int total = 0;
    ULONG rc = SAR_OK;
    // Every request must be answered with at least the bytes asked for: a short answer is an
    // error, never a run of zero bytes handed on as random.
    auto fetch = [&](unsigned le, unsigned keep) -> ULONG {
        unsigned int len = sizeof(piece);
        ULONG r = TK_DevApdu(ctx, Text("00840000%02X", le).c_str(), piece, &len);
        if (r != SAR_OK) return r;
        if (len < keep) return SAR_FAIL;
        std::memcpy(blob->data + total, piece, keep);
        total += keep;
        return SAR_OK;
    };
    // Whole 16-byte blocks come first: with n = 20, one request of Le 16 fills 16 bytes and rest
    // is 4.
    for (unsigned i = 0; i < n / 16 && rc == SAR_OK; ++i) rc = fetch(16, 16);
    unsigned rest = n % 16;
    if (rc == SAR_OK && rest) {
        // Because 224 is a multiple of 16, n % 224 is never below rest; with n = 20 it asks for 20
        // and keeps 4, and on 0x6700 it asks for 16 and still keeps 4.
        rc = fetch(n % 224, rest);
        if (rc == 0x6700) rc = fetch(16, rest);
    }
    SecureWipe(piece, sizeof(piece));
    blob->length = total;
    return rc;
}

ULONG CApduMgrMass1::KeyWrite(ApduContext* ctx, BYTE cla, BYTE p1, BYTE p2, const BYTE* header,
                              unsigned int headerLength, const char* keyText) {
    if (!ctx || !header || !keyText) return SAR_INVALIDPARAMERR;
    // Class 0x80 writes the key as plain text; class 0x84 enciphers the record under the key-write
    // key and appends a MAC.
    if (cla != 0x80 && cla != 0x84) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> key;
    // The key text is decoded only to prove it is valid hexadecimal; the decoded bytes are wiped
    // at once and the text itself is used below.
    if (!Mass1Unhex(keyText, key)) return SAR_INVALIDPARAMERR;
    SecureWipe(key.data(), key.size());
    std::string text;  // the command as hex text

    if (cla == 0x80) {
        if (headerLength != 5) return SAR_INVALIDPARAMERR;
        // A PIN record (P1 0x01, header starting 0x3A) is padded with F digits to 32; other key
        // text goes as given.
        std::string keyHex = (p1 == 0x01 && header[0] == 0x3A) ? PadF(keyText, 32) : std::string(keyText);
        size_t lc = 5 + keyHex.size() / 2;
        if (lc > 255) {
            Mass1WipeText(keyHex);
            return SAR_INVALIDPARAMERR;
        }
        text = "80D4" + Mass1Hex(&p1, 1) + Mass1Hex(&p2, 1) + Text("%02X", static_cast<unsigned>(lc)) +
               Mass1Hex(header, 5) + keyHex;
        Mass1WipeText(keyHex);
    } else {
        std::string record;  // hex text of the record enciphered under the key-write key
        std::string lc;
        if (p1 == 0x01) {
            // Lc is fixed, so the value holds at most 16 bytes (8 for a PIN).
            if (headerLength < 5) return SAR_INVALIDPARAMERR;
            bool pin = header[0] == 0x3A;
            size_t digits = pin ? 16 : 32;
            if (std::strlen(keyText) > digits) return SAR_INVALIDPARAMERR;
            std::string keyHex = PadF(keyText, digits);
            // The record starts with its own count: 5 + 8 = 13 for a PIN, 5 + 16 = 21 otherwise;
            // Lc is fixed at 0x14 (20) and 0x1C (28) for these two sizes.
            BYTE count = static_cast<BYTE>(5 + keyHex.size() / 2);
            record = Mass1Hex(&count, 1) + Mass1Hex(header, 5) + keyHex;
            Mass1WipeText(keyHex);
            lc = pin ? "14" : "1C";
        } else {
            // Here the header bytes are themselves the value: 0x10, then up to 16 header bytes,
            // then 0xFF up to 17 bytes; 3 header bytes give 10 b0 b1 b2 and 13 bytes of FF.
            if (headerLength == 0 || headerLength > 16) return SAR_INVALIDPARAMERR;
            std::vector<unsigned char> value(17, 0xFF);
            value[0] = 0x10;
            std::memcpy(value.data() + 1, header, headerLength);
            record = Mass1Hex(value);
            SecureWipe(value.data(), value.size());
            lc = "1C";
        }
        std::string k = Mass1Settings::KeyWriteKeyHex();
        std::string crypt;
        // An empty key-write key is a setting of the wrong form: nothing is sent.
        ULONG rc = k.empty() ? SAR_FAIL : Mass1DesText(record, k, true, crypt);
        Mass1WipeText(record);
        if (rc != SAR_OK) {
            Mass1WipeText(k);
            return rc;
        }
        text = "84D4" + Mass1Hex(&p1, 1) + Mass1Hex(&p2, 1) + lc + crypt;
        Mass1WipeText(crypt);
        // A fresh 4-byte challenge, extended with four zero bytes, is the 8-byte starting value of
        // the MAC over the command text.
        unsigned char challenge[4] = {0};
        _DATA_BLOB blob{sizeof(challenge), challenge};
        rc = GetChallenge(ctx, 4, &blob);
        std::string mac;
        if (rc == SAR_OK) rc = Mass1MacText(Mass1Hex(challenge, 4) + "00000000", text, k, mac);
        Mass1WipeText(k);
        if (rc != SAR_OK) {
            Mass1WipeText(text);
            return rc;
        }
        text += mac;
    }
    unsigned char answer[kAnswerCapacity];
    unsigned int len = sizeof(answer);
    ULONG rc = TK_DevApdu(ctx, text.c_str(), answer, &len);
    Mass1WipeText(text);
    return rc;
}

// Count byte plus record size, or 0 for another class, an odd digit count, an empty 0x80 value or
// one too long: a 10-digit PIN under 0x84 pads to 16 digits, giving 1 + 5 + 8 = 14.
size_t CApduMgrMass1::KeyRoom(BYTE cla, const BYTE* header, const char* keyText) {
    if (!header || !keyText) return 0;
    const size_t digits = std::strlen(keyText);
    const bool pin = header[0] == 0x3A;
    size_t valueDigits = 0;
    if (cla == 0x80) {
        valueDigits = pin && digits < 32 ? 32 : digits;
    } else if (cla == 0x84) {
        const size_t fixed = pin ? 16 : 32;
        if (digits > fixed) return 0;
        valueDigits = fixed;
    }
    const size_t count = 5 + valueDigits / 2;
    return valueDigits == 0 || digits % 2 || count > 255 ? 0 : 1 + count;
}

ULONG CApduMgrMass1::Reset(ApduContext* ctx) {
    unsigned char answer[kAnswerCapacity];
    unsigned int len = sizeof(answer);
    // Sent as text so that APDU_Send sees the eight leading zeros and sends it once, passing back
    // whatever the card answers.
    return TK_DevApdu(ctx, "0000000000", answer, &len);
}

ULONG CApduMgrMass1::ExternalAuthentication(ApduContext* ctx, BYTE p2, const std::vector<unsigned char>& data) {
    return ExternalAuthenticationEx(ctx, p2, data.data(), static_cast<unsigned int>(data.size()));
}

ULONG CApduMgrMass1::ExternalAuthenticationEx(ApduContext* ctx, BYTE p2, const BYTE* data, unsigned int length) {
    // Data must be 1 to 255 bytes to fit the one-byte Lc of the 00 82 00 P2 command.
    if (!ctx || !data || length == 0 || length > 255) return SAR_INVALIDPARAMERR;
    return Transmit_Apdu(ctx, Command(0x00, 0x82, 0x00, p2, data, length));
}
