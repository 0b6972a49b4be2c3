// Kernel uevent messages as the hot-plug wait reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "linux/libDeviceProtocol/DevEventWaiter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The wait terminates what it received; give the parser the same shape.
    std::vector<char> message(data, data + size);
    message.push_back('\0');
    UeventNotice n = ParseUevent(message.data(), size);
    size_t len = strnlen(n.node, sizeof(n.node));
    if (len == sizeof(n.node)) std::abort();
    if (n.kind == UeventNotice::kAddScsiGeneric || n.kind == UeventNotice::kRemoveScsiGeneric) {
        if (len == 0 || len > 58 || std::strchr(n.node, '/')) std::abort();
    } else if (len != 0) {
        std::abort();
    }
    return 0;
}
