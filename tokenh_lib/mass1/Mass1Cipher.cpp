/*
 * Puts std::string interfaces around the Des and Mac routines, which work on hex text, and adds
 * hex conversion and wiping helpers. Each cipher call refuses empty inputs, gives the routine a
 * buffer of kTextCapacity characters, then lets Finish copy the result out, wipe the buffer and
 * turn the routine's result into an error code.
 */
#include "tokenh_lib/mass1/Mass1Cipher.h"

#include "algrithm/des.h"

#include "util/ErrorCodes.h"
#include "util/HelpUtil.h"
#include "util/SecureMemory.h"

namespace {

// Room for the longest output of Des (1032 bytes as text) and its terminator.
constexpr int kTextCapacity = 2 * 1032 + 1;

// A nonzero rc gives SAR_INVALIDPARAMERR whatever len is; with rc 0, a len outside 0 to
// kTextCapacity-1 gives SAR_FAIL and leaves outHex unchanged. The buffer is wiped in every case,
// since it may hold plaintext.
uint32_t Finish(int rc, std::vector<char>& buf, int len, std::string& outHex) {
    if (rc == 0 && len >= 0 && len < kTextCapacity) outHex.assign(buf.data(), static_cast<size_t>(len));
    SecureWipe(buf.data(), buf.size());
    if (rc != 0) return SAR_INVALIDPARAMERR;
    return len >= 0 && len < kTextCapacity ? SAR_OK : SAR_FAIL;
}

}  // namespace

std::string Mass1Hex(const unsigned char* bytes, size_t n) {
    // The string is sized first so the helper writes straight into it; 3 bytes give 6 characters.
    std::string s(n * 2, '\0');
    if (n) CHelpUtil::Hex2HexAsc(&s[0], bytes, static_cast<int>(n));
    s.resize(n * 2);
    return s;
}

bool Mass1Unhex(const std::string& text, std::vector<unsigned char>& out) {
    // out is sized to half the text before the odd-length check, so a false result can still leave
    // zero bytes in it. Success needs the helper to report exactly that many bytes: "0A1B" must
    // give 2.
    out.assign(text.size() / 2, 0);
    if (text.size() % 2) return false;
    if (text.empty()) return true;
    return CHelpUtil::HexAsc2Hex(out.data(), text.data(), static_cast<int>(text.size())) ==
           static_cast<int>(out.size());
}

void Mass1WipeText(std::string& s) {
    // Wiped before clear, because clear alone leaves the characters in memory.
    SecureWipe(&s[0], s.size());
    s.clear();
}

uint32_t Mass1DesText(const std::string& dataHex, const std::string& keyHex, bool encrypt, std::string& outHex) {
    if (dataHex.empty() || keyHex.empty()) return SAR_INVALIDPARAMERR;
    std::vector<char> buf(kTextCapacity);
    // len goes in as the buffer's capacity and comes back as the output length.
    int len = kTextCapacity;
    int rc = Des(dataHex.c_str(), keyHex.c_str(), encrypt, buf.data(), &len);
    return Finish(rc, buf, len, outHex);
}

uint32_t Mass1MacText(const std::string& ivHex, const std::string& dataHex, const std::string& keyHex,
                      std::string& outHex) {
    if (ivHex.empty() || dataHex.empty() || keyHex.empty()) return SAR_INVALIDPARAMERR;
    std::vector<char> buf(kTextCapacity);
    int len = kTextCapacity;
    int rc = Mac(ivHex.c_str(), dataHex.c_str(), keyHex.c_str(), buf.data(), &len);
    return Finish(rc, buf, len, outHex);
}
