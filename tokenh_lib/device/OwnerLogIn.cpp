#include "tokenh_lib/device/OwnerLogIn.h"

#include "linux/LoginMarker.h"

// Lower-case letters never occur in an application's marker name (CApplicationBase::MakeLockName
// upper-cases it), so the two kinds of marker never share a file.
COwnerLogIn::COwnerLogIn(const std::string& lockName) : m_marker(std::make_unique<CLoginMarker>("owner." + lockName)) {}

COwnerLogIn::~COwnerLogIn() = default;

void COwnerLogIn::Note(bool holdMarker) {
    m_callers.NoteCurrent();
    // The mark first: a crash right after it leaves it set, never a state without it.
    m_marker->SetMark(true);
    if (holdMarker) m_marker->Hold();
}

bool COwnerLogIn::Release(uint8_t callers) {
    // Another caller of this process may still hold it: the key's one state.
    return m_callers.ReleaseLeavesNone(callers) && m_marker->ReleaseIsLast();
}

bool COwnerLogIn::LeftBehind() { return Holders() == 0 && m_marker->Marked() && m_marker->NobodyHolds(); }

void COwnerLogIn::Ended() {
    m_callers.Clear();
    // Other processes of this account that held it lost it with the key's state.
    if (m_marker->Held()) (void)m_marker->ReleaseIsLast();
    m_marker->SetMark(false);
}

const std::string& COwnerLogIn::MarkerPath() const { return m_marker->Path(); }
