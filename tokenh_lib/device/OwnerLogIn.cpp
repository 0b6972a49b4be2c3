#include "tokenh_lib/device/OwnerLogIn.h"

#include "linux/LoginMarker.h"
#include "util/ForkHandlers.h"

// Lower-case letters never occur in an application's marker name (CApplicationBase::MakeLockName
// upper-cases it), so the two kinds of marker never share a file.
COwnerLogIn::COwnerLogIn(const std::string& lockName) : m_marker(std::make_unique<CLoginMarker>("owner." + lockName)) {}

COwnerLogIn::~COwnerLogIn() = default;

uint8_t COwnerLogIn::Bit(HandleCaller caller) { return static_cast<uint8_t>(1u << static_cast<unsigned>(caller)); }

uint8_t COwnerLogIn::Holders() const {
    return m_generation.load() == forkhandlers::Generation() ? m_callers.load() : 0;
}

void COwnerLogIn::Note(bool holdMarker) {
    const unsigned generation = forkhandlers::Generation();
    if (m_generation.exchange(generation) != generation) m_callers.store(0);
    m_callers.fetch_or(Bit(CCallerScope::Current()));
    // The mark first: a crash right after it leaves it set, never a state without it.
    m_marker->SetMark(true);
    if (holdMarker) m_marker->Hold();
}

bool COwnerLogIn::Release(uint8_t callers) {
    const uint8_t held = Holders();
    if ((held & callers) == 0) return false;
    m_callers.fetch_and(static_cast<uint8_t>(~callers));
    // Another caller of this process still holds it: the key's one state.
    if ((held & ~callers) != 0) return false;
    return m_marker->ReleaseIsLast();
}

bool COwnerLogIn::LeftBehind() { return Holders() == 0 && m_marker->Marked() && m_marker->NobodyHolds(); }

void COwnerLogIn::Ended() {
    m_callers.store(0);
    // Other processes of this account that held it lost it with the key's state.
    if (m_marker->Held()) (void)m_marker->ReleaseIsLast();
    m_marker->SetMark(false);
}

const std::string& COwnerLogIn::MarkerPath() const { return m_marker->Path(); }
