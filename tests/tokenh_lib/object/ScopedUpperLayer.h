#pragma once
#include "tokenh_lib/object/UpperLayerCalls.h"

// Installs upper-layer calls (null: the default) for one scope and puts back the calls installed
// before it, so that a test leaves the calls in force as it found them.
class ScopedUpperLayer {
public:
    explicit ScopedUpperLayer(IUpperLayerCalls* calls) : m_before(SetUpperLayerCalls(calls)) {}
    ~ScopedUpperLayer() { SetUpperLayerCalls(m_before); }
    ScopedUpperLayer(const ScopedUpperLayer&) = delete;
    ScopedUpperLayer& operator=(const ScopedUpperLayer&) = delete;

private:
    IUpperLayerCalls* const m_before;
};
