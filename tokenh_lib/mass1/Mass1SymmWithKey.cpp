/*
 * Builds the on-key block command 00 88 with a key the caller gives, sends it, and wipes both the
 * body and the command before returning the transfer's result.
 */
#include "tokenh_lib/mass1/Mass1SymmWithKey.h"

#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

ULONG SymmWithKeyMass1(ApduContext* ctx, BYTE algorithm, const std::vector<unsigned char>& key,
                       const std::vector<unsigned char>& data, std::vector<unsigned char>& out) {
    constexpr size_t kBlock = 16;
    if (!ctx) return SAR_INVALIDPARAMERR;
    if (key.size() != kBlock || data.size() != kBlock) return SAR_INDATALENERR;
    // For the widened algorithms the body is key, 16 zeros, data (48 bytes), otherwise key then
    // data (32 bytes).
    const bool widened = algorithm == 8 || algorithm == 9 || algorithm == 12 || algorithm == 13;
    std::vector<unsigned char> body;
    // Reserving 48 bytes up front means no append reallocates, so no unwiped copy of the key is
    // left behind.
    body.reserve(3 * kBlock);
    body.insert(body.end(), key.begin(), key.end());
    if (widened) body.insert(body.end(), kBlock, 0x00);
    body.insert(body.end(), data.begin(), data.end());
    std::vector<unsigned char> cmd = CApduMgrMass1::Command(0x00, 0x88, algorithm, 0x00, body.data(), body.size());
    // The answer is appended to out; rc is returned only after both wipes.
    ULONG rc = CApduMgrMass1::Transmit_Apdu(ctx, cmd, out);
    SecureWipe(body.data(), body.capacity());
    SecureWipe(cmd.data(), cmd.size());
    return rc;
}
