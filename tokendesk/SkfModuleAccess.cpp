/*
 * Holds the one ISKFModule that SetSkfModule publishes and SkfModule dereferences; set it before
 * first use.
 */
#include <atomic>

#include "tokendesk/ISKFModule.h"

namespace {
std::atomic<ISKFModule*> s_module{nullptr};
}  // namespace

ISKFModule& SkfModule() { return *s_module.load(std::memory_order_acquire); }

void SetSkfModule(ISKFModule* module) { s_module.store(module, std::memory_order_release); }
