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
    // A state that an account which cannot write the owner mark left: whoever ends it says so.
    if (state.anyMayStand) return true;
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
    // The owner mark may add an end, never spare one that this account's own authentications and
    // refusals call for: an account that cannot write the mark (root's, or another's) still ends
    // the state its own authentication left. Where neither file can tell (another account made
    // both), the end is sent as it was before anyone kept count, so that no account keeps a
    // state alive on the key by planting files.
    uint8_t own = 0;
    const bool ownKnown = m_marker->Flags(&own) && own != 0;
    return (state.readable && state.triesAtMaximum) || (ownKnown ? (own & kOwnTriesAtMaximum) != 0 : !state.known);
}

bool COwnerLogIn::NoneMayStand() const {
    if (Holders() != 0 || m_marker->Marked()) return false;
    const COwnerMark::State state = m_mark->Read();
    return state.known && !state.MayStand();
}

bool COwnerLogIn::TryMayBeSpent() const {
    // This account's own last authentication or refusal, then the owner mark's word.
    uint8_t own = 0;
    if (m_marker->Flags(&own) && own != 0) return (own & kOwnTrySpent) != 0;
    const COwnerMark::State state = m_mark->Read();
    return !state.known || state.trySpent;
}

const std::string& COwnerLogIn::MarkerPath() const { return m_marker->Path(); }
