#include "tokenh_lib/device/OwnerLogIn.h"

#include "linux/LoginMarker.h"
#include "linux/OwnerMark.h"

// Lower-case letters never occur in an application's marker name (CApplicationBase::MakeLockName
// upper-cases it), so the two kinds of marker never share a file.
COwnerLogIn::COwnerLogIn(const std::string& lockName)
    : m_marker(std::make_unique<CLoginMarker>("owner." + lockName)), m_mark(std::make_unique<COwnerMark>(lockName)) {}

COwnerLogIn::~COwnerLogIn() = default;

namespace {
// What this account knows of the device key's tries, in its own marker: the owner mark is
// everyone's to read, but a file of its name that another account made counts for nothing, and
// this account's own authentications and refusals still count then.
constexpr uint8_t kOwnTriesAtMaximum = 1;
constexpr uint8_t kOwnTrySpent = 2;
}  // namespace

void COwnerLogIn::Note(bool holdMarker) {
    m_callers.NoteCurrent();
    // The marks first: a crash right after them leaves them set, never a state without them.
    m_mark->Set(holdMarker);
    m_marker->SetMark(true);
    if (holdMarker) m_marker->SetFlags(kOwnTriesAtMaximum);
    if (holdMarker) m_marker->Hold();
}

bool COwnerLogIn::Release(uint8_t callers) {
    // Another caller of this process may still hold it: the key's one state.
    return m_callers.ReleaseLeavesNone(callers) && m_marker->ReleaseIsLast();
}

bool COwnerLogIn::LeftBehind() {
    if (Holders() != 0 || !m_marker->NobodyHolds()) return false;
    if (m_marker->Marked()) return true;
    const COwnerMark::State state = m_mark->Read();
    if (!state.MayStand()) return false;
    // Each state is dealt with once by each account; one that cannot be told from the next is
    // dealt with at every first connect.
    uint64_t dealtWith = 0;
    return !state.readable || !m_marker->Number(&dealtWith) || dealtWith != state.number;
}

void COwnerLogIn::DealtWith() {
    const COwnerMark::State state = m_mark->Read();
    if (state.readable) m_marker->SetNumber(state.number);
    m_marker->SetMark(false);
}

void COwnerLogIn::Ended() {
    m_callers.Clear();
    // Other processes of this account that held it lost it with the key's state.
    if (m_marker->Held()) (void)m_marker->ReleaseIsLast();
    DealtWith();
    m_mark->Cleared();
}

void COwnerLogIn::LeftStanding(bool spentATry) {
    if (spentATry) TrySpent();
    DealtWith();
}

void COwnerLogIn::TrySpent() {
    m_mark->TrySpent();
    m_marker->SetFlags(kOwnTrySpent);
}

bool COwnerLogIn::TriesAtMaximum() const {
    const COwnerMark::State state = m_mark->Read();
    if (state.known) return state.triesAtMaximum;
    // Another account's file may add an end, never spare one: this account's own authentications
    // and refusals decide, and where neither file counts (another account made both) the end is
    // sent as it was before anyone kept count, so that no account keeps a state alive on the key
    // by planting files.
    uint8_t own = 0;
    const bool ownSays = !m_marker->Flags(&own) || (own & kOwnTriesAtMaximum) != 0;
    return (state.readable && state.triesAtMaximum) || ownSays;
}

bool COwnerLogIn::NoneMayStand() const {
    if (Holders() != 0 || m_marker->Marked()) return false;
    const COwnerMark::State state = m_mark->Read();
    return state.known && !state.MayStand();
}

bool COwnerLogIn::TryMayBeSpent() const {
    const COwnerMark::State state = m_mark->Read();
    if (state.known) return state.trySpent;
    uint8_t own = 0;
    return !m_marker->Flags(&own) || (own & kOwnTrySpent) != 0;
}

const std::string& COwnerLogIn::MarkerPath() const { return m_marker->Path(); }
