#include "tokenh_lib/apdu/ApduExchange.h"

#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// CLA INS P1 P2 Le: the only form whose Le can be replaced without touching anything else.
bool IsShortCase2(const std::vector<unsigned char>& command) { return command.size() == 5; }

// Wipes the whole allocation, not only the current size: a shorter answer leaves the tail of an
// earlier, longer one in the buffer's capacity.
void Wipe(std::vector<unsigned char>& v) {
    v.resize(v.capacity());
    SecureWipe(v.data(), v.size());
    v.clear();
}

// Appends [from, to) to v. When v must grow, its bytes move to a larger block and the old block is
// wiped before it is freed: an answer gathered from several pieces leaves no copy behind.
void AppendWiping(std::vector<unsigned char>& v, const unsigned char* from, const unsigned char* to) {
    const size_t n = static_cast<size_t>(to - from);
    if (v.size() + n > v.capacity()) {
        std::vector<unsigned char> larger;
        larger.reserve(2 * (v.size() + n));
        larger.assign(v.begin(), v.end());
        Wipe(v);
        v.swap(larger);
    }
    v.insert(v.end(), from, to);
}

}  // namespace

uint32_t RunApduExchange(const unsigned char* command, size_t length, const ApduSender& send, StatusWordMapper map,
                         std::vector<unsigned char>& data) {
    data.clear();
    if (length > kApduMaxCommandLength) return SAR_INDATALENERR;
    if (!command && length) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> work(command, command + length);
    std::vector<unsigned char> answer;
    uint32_t rc = SAR_FAIL;
    for (unsigned sends = 0; sends < kApduMaxSends; ++sends) {
        Wipe(answer);
        rc = send(work.data(), work.size(), answer);
        if (rc != SAR_OK) break;
        if (answer.size() < 2) {
            rc = SAR_FAIL;
            break;
        }
        const size_t n = answer.size() - 2;
        const unsigned char sw1 = answer[n], sw2 = answer[n + 1];
        if (sw1 == 0x6C) {
            if (!IsShortCase2(work)) {
                rc = SAR_FAIL;
                break;
            }
            work[4] = sw2;
            rc = SAR_FAIL;  // stays the result when the bound is reached
            continue;
        }
        AppendWiping(data, answer.data(), answer.data() + n);
        if (sw1 == 0x61) {
            Wipe(work);
            work = {0x00, 0xC0, 0x00, 0x00, sw2};
            rc = SAR_FAIL;
            continue;
        }
        rc = map((static_cast<unsigned long>(sw1) << 8) | sw2);
        Wipe(answer);
        Wipe(work);
        if (rc != SAR_OK) Wipe(data);
        return rc;
    }
    Wipe(answer);
    Wipe(work);
    Wipe(data);
    return rc;
}
