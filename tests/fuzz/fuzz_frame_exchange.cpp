// Card answers of any shape through the answer-frame reader of every family and through the
// status-word loop: nothing may read past an answer or its buffer, and every result is bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tokenh_lib/apdu/ApduExchange.h"
#include "tokenh_lib/apdu/StatusWordMap.h"
#include "tokenh_lib/transport/FrameCodec.h"
#include "util/ErrorCodes.h"

namespace {

void ReadFrames(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const unsigned int capacity = data[0] * 4u;
    const frame::AnswerLayout layouts[] = {frame::kMass0UsbAnswer, frame::kMass0SlotAnswer, frame::kBigEndianAnswer};
    for (const auto& layout : layouts) {
        std::vector<unsigned char> out(capacity);
        unsigned int length = capacity;
        uint32_t rc = frame::ReadAnswer(data + 1, size - 1, layout, capacity ? out.data() : nullptr, &length);
        if (rc == SAR_OK && length > capacity) std::abort();
    }
}

void RunLoop(const uint8_t* data, size_t size) {
    if (size < 2) return;
    // The command: 4 to 8 bytes, its form chosen by the first input byte.
    std::vector<unsigned char> command(4 + data[0] % 5, 0x00);
    size_t pos = 1;
    unsigned sends = 0;
    ApduSender send = [&](const unsigned char* cmd, size_t len, std::vector<unsigned char>& answer) -> uint32_t {
        (void)cmd;
        if (len > kApduMaxCommandLength) std::abort();
        ++sends;
        if (pos >= size) return 0xFFFFFFFF;
        size_t n = data[pos++] % 24;
        if (n > size - pos) n = size - pos;
        answer.assign(data + pos, data + pos + n);
        pos += n;
        return SAR_OK;
    };
    std::vector<unsigned char> out;
    uint32_t rc = RunApduExchange(command.data(), command.size(), send, &CMDToSAR, out);
    if (sends > kApduMaxSends) std::abort();
    if (rc != SAR_OK && !out.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadFrames(data, size);
    RunLoop(data, size);
    return 0;
}
