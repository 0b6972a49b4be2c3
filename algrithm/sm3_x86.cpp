#include "algrithm/sm3_impl.h"

namespace sm3_impl {
const Impl* const kArchImpls[] = {nullptr};
const size_t kArchImplCount = 0;
}  // namespace sm3_impl
