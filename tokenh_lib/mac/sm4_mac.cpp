#include "tokenh_lib/mac/sm4_mac.h"

#include <cstring>

#include "algrithm/sm4.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

constexpr int kMaxEncLength = 0xFFFF;

// The output size that sm4_enc reports for a data length.
int EncOutputLength(int dataLen) { return dataLen <= 18 ? 32 : 48 + 16 * ((dataLen - 19) / 16); }

}  // namespace

ULONG sm4_mac(const unsigned char* data, int dataLen, const unsigned char iv[16], const unsigned char key[16],
              unsigned char mac[4]) {
    if (dataLen < 0 || dataLen % 16 != 0) return SAR_INDATALENERR;
    sm4_context ctx;
    sm4_setkey_enc(&ctx, key);
    unsigned char chain[16];
    std::memcpy(chain, iv, 16);
    // CBC encryption of the data with the chain as IV leaves the last ciphertext block in it.
    constexpr int kPiece = 1024;
    unsigned char scratch[kPiece];
    for (int done = 0; done < dataLen; done += kPiece) {
        int n = dataLen - done < kPiece ? dataLen - done : kPiece;
        sm4_crypt_cbc(&ctx, SM4_ENCRYPT, n, chain, data + done, scratch);
    }
    std::memcpy(mac, chain, 4);
    SecureWipe(&ctx, sizeof ctx);
    SecureWipe(chain, sizeof chain);
    SecureWipe(scratch, sizeof scratch);
    return SAR_OK;
}

int sm4_enc(const unsigned char* data, int dataLen, const unsigned char key[16], unsigned char* out) {
    if (dataLen < 0 || dataLen > kMaxEncLength) return 0;
    const int total = EncOutputLength(dataLen);
    // The message is built in the output and enciphered there in place.
    std::memset(out, 0, static_cast<size_t>(total));
    ByteWriter(out, 2).writeU16BE(static_cast<uint16_t>(dataLen));
    const int head = dataLen < 14 ? dataLen : 14;
    if (head > 0) std::memcpy(out + 2, data, static_cast<size_t>(head));
    if (dataLen > 14) std::memcpy(out + 16, data + 14, static_cast<size_t>(dataLen - 14));
    out[dataLen > 14 ? 16 + (dataLen - 14) : 16] = 0x80;
    sm4_context ctx;
    sm4_setkey_enc(&ctx, key);
    sm4_crypt_ecb(&ctx, SM4_ENCRYPT, total, out, out);
    SecureWipe(&ctx, sizeof ctx);
    return total;
}
