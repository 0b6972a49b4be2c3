#pragma once
#include <optional>
#include <tuple>
#include <type_traits>

#include "include/pkcs11.h"
#include "libPkcs11/Pkcs11_Log.h"
#include "libPkcs11/Pkcs11_Module.h"
#include "libPkcs11/Pkcs11_ModuleLock.h"
#include "libPkcs11/Pkcs11_Result.h"
#include "libPkcs11/Pkcs11_SessionList.h"
#include "libPkcs11/Pkcs11_SlotList.h"
#include "linux/SharedLocks.h"
#include "util/InfoLog.h"

class CPkcsSession;
class CPkcsSlot;

// A call of a session answered as not logged in (the key refused a command for its security
// state, or the module found no log-in): the slot's log-in, as this module knew it, has ended
// (CPkcsSlot::LogInEnded), so that the session reads as public and C_Login logs in again.
void NoteLogInRefused(CPkcsSession& session, CK_RV raw) noexcept;

// The shell of every PKCS#11 export (Pkcs11_Specific.cpp). In this order it takes the pass
// through the library's objects, the named lock, the module lock, writes the entry line, refuses
// what the module refuses before any work (the named lock not held, the module not initialised,
// the export's own checks, a slot id or session handle that names none), runs the work, maps its
// result to a PKCS#11 code (P11Result), writes the exit line and returns. No exception leaves
// it: one thrown after the entry line ends the call with P11ExceptionResult's code, and with the
// exit line as a result returned would have it.
//
// The exit line: at most one per call. A call refused before its work writes none; a call that
// reached its work writes one, unless the export's rule (P11ExitRule) or the work itself
// (CP11Outcome::WithoutExitLine) says otherwise. The lines carry the export's own source file
// (P11_EXPORT), so the log names the file of the exports.

// What an export takes and checks before its work.
enum P11Needs : unsigned {
    kP11Pass = 1u,         // the pass through the library's objects (CP11Pass)
    kP11Initialised = 2u,  // CKR_CRYPTOKI_NOT_INITIALIZED before C_Initialize
    kP11ModuleLock = 4u,   // g_p11_cs for the whole call
    kP11NamedLock = 8u,    // the cross-process named lock, taken before g_p11_cs
    // What nearly every export takes.
    kP11Module = kP11Pass | kP11Initialised | kP11ModuleLock,
    // The six that serialise with other processes as well (C_Initialize drops kP11Initialised).
    kP11Named = kP11Module | kP11NamedLock,
};

// Which results of a call that reached its work write the exit line.
enum class P11ExitRule {
    kAlways,
    kOnSuccess,  // C_Login
    kOnFailure,  // C_GetMechanismInfo: only a mechanism it does not know
    kNever,      // C_GetFunctionStatus, C_CancelFunction
};

// What an export's work gave: its result (a code of any layer; the shell maps it), the outputs
// its exit line shows, and whether the line is written.
class CP11Outcome {
public:
    // The plain result of a work (implicit: a work may return its code as it is).
    CP11Outcome(CK_RV raw) noexcept : m_raw(raw) {}

    // A result with no exit line: a refusal the work finds itself (C_InitToken's session open on
    // the slot, C_Logout's session without a slot, C_WaitForSlotEvent's module finalised
    // meanwhile), or a step the export does not report (C_InitToken's failed initialisation).
    static CP11Outcome WithoutExitLine(CK_RV raw) noexcept {
        CP11Outcome outcome(raw);
        outcome.m_exitLine = false;
        return outcome;
    }

    // An output the exit line shows after the result (", *param = value") when `value` is not null
    // and `written`, decided on the work's own result: memory the call did not write is the
    // caller's and never read. At most two.
    CP11Outcome& Out(const char* param, const CK_ULONG* value, bool written) noexcept {
        if (m_outs < kMaxOuts) m_out[m_outs++] = {param, value, written};
        return *this;
    }

    CK_RV Raw() const noexcept { return m_raw; }
    bool ExitLine() const noexcept { return m_exitLine; }
    // The exit line of `function` with the caller's result `rv`.
    CP11ExitLine Line(const char* function, CK_RV rv) const noexcept {
        CP11ExitLine line(function, rv);
        for (unsigned i = 0; i < m_outs; ++i) line.Out(m_out[i].param, m_out[i].value, m_out[i].written);
        return line;
    }

private:
    struct Output {
        const char* param;
        const CK_ULONG* value;
        bool written;
    };
    static constexpr unsigned kMaxOuts = 2;

    CK_RV m_raw;
    bool m_exitLine = true;
    unsigned m_outs = 0;
    Output m_out[kMaxOuts] = {};
};

// The parameters of an entry line in the plain form (the export's name, then each parameter as
// "name = value"): the names and values as they are, formatted only when the line is written.
// Made with P11Args("hSession", hSession, "pPart", pPart, ...).
template <class... Ts>
class CP11Args {
public:
    explicit CP11Args(Ts... namesAndValues) noexcept : m_args(namesAndValues...) {}

    CP11EntryLine Line(const char* function) const noexcept {
        CP11EntryLine line(function);
        std::apply([&line](auto... args) { Add(line, args...); }, m_args);
        return line;
    }

private:
    static void Add(CP11EntryLine&) noexcept {}
    template <class V, class... Rest>
    static void Add(CP11EntryLine& line, const char* name, V value, Rest... rest) noexcept {
        line.Arg(name, value);
        Add(line, rest...);
    }

    std::tuple<Ts...> m_args;
};
template <class... Ts>
CP11Args<Ts...> P11Args(Ts... namesAndValues) noexcept {
    static_assert(sizeof...(Ts) % 2 == 0, "names and values in pairs");
    return CP11Args<Ts...>(namesAndValues...);
}

// C_Login's entry: its line, then the same with the PIN masked.
struct CP11EntryLines {
    CP11EntryLine first;
    CP11EntryLine second;
};

// One export. Made with P11_EXPORT(name, needs[, rule]) in the exports' source file.
//
//   Run(entry, work)                    entry: the parameters (P11Args), or for a line of another
//   Run(entry, check, work)             form a callable that gives it (a CP11EntryLine, or
//   OnSession(h, entry, work)           CP11EntryLines); check() a non-zero code that refuses the
//   OnSession(h, entry, check, work)    call; work() (OnSession: work(CPkcsSession&), OnSlot:
//   OnSlot(id, entry, work)             work(CPkcsSlot&)) a CP11Outcome or a code. After check,
//   OnSlot(id, entry, check, work)      OnSession refuses a handle that names no open session
//                                       with CKR_SESSION_HANDLE_INVALID, OnSlot an id that names
//                                       no slot with CKR_SLOT_ID_INVALID.
//
// The entry line is built only when it would be written; check() changes nothing the module
// keeps (it may find what the work needs, such as the slot).
class CP11Export {
public:
    CP11Export(const char* file, int line, const char* name, unsigned needs,
               P11ExitRule rule = P11ExitRule::kAlways) noexcept
        : m_file(file), m_line(line), m_name(name), m_needs(needs), m_rule(rule) {}

    template <class Entry, class Work>
    CK_RV Run(Entry&& entry, Work&& work) const noexcept {
        return Shell(entry, NoCheck, work);
    }
    template <class Entry, class Check, class Work>
    CK_RV Run(Entry&& entry, Check&& check, Work&& work) const noexcept {
        return Shell(entry, check, work);
    }
    template <class Entry, class Work>
    CK_RV OnSession(CK_SESSION_HANDLE hSession, Entry&& entry, Work&& work) const noexcept {
        return OnSession(hSession, entry, NoCheck, work);
    }
    template <class Entry, class Check, class Work>
    CK_RV OnSession(CK_SESSION_HANDLE hSession, Entry&& entry, Check&& check, Work&& work) const noexcept {
        auto noted = [&](CPkcsSession& session) -> CP11Outcome {
            CP11Outcome outcome = work(session);
            NoteLogInRefused(session, outcome.Raw());
            return outcome;
        };
        return Found(
            entry, check, [&] { return g_p11_sessionList.GetSession(hSession); }, CKR_SESSION_HANDLE_INVALID, noted);
    }
    template <class Entry, class Work>
    CK_RV OnSlot(CK_SLOT_ID slotID, Entry&& entry, Work&& work) const noexcept {
        return OnSlot(slotID, entry, NoCheck, work);
    }
    template <class Entry, class Check, class Work>
    CK_RV OnSlot(CK_SLOT_ID slotID, Entry&& entry, Check&& check, Work&& work) const noexcept {
        return Found(
            entry, check, [&] { return g_p11_slotlist.GetSlot(slotID); }, CKR_SLOT_ID_INVALID, work);
    }

private:
    template <class Entry, class Check, class Work>
    CK_RV Shell(Entry&& entry, Check&& check, Work&& work) const noexcept {
        try {
            std::optional<CP11Pass> pass;
            if (m_needs & kP11Pass) pass.emplace();
            std::optional<CP11NamedLock> named;
            if (m_needs & kP11NamedLock) named.emplace();
            std::optional<CP11ModuleLock> cs;
            if (m_needs & kP11ModuleLock) cs.emplace();
            return Steps(entry, check, work, named ? &*named : nullptr);
        } catch (...) {
            // The pass or a lock could not be had: nothing was written.
            return P11ExceptionResult();
        }
    }

    static CK_RV NoCheck() noexcept { return CKR_OK; }

    // The shell with the slot or session find() gives after check(): none refuses the call with
    // `unknown`, one is handed to work.
    template <class Entry, class Check, class Find, class Work>
    CK_RV Found(Entry& entry, Check& check, Find&& find, CK_RV unknown, Work& work) const noexcept {
        decltype(find()) found = nullptr;
        return Shell(
            entry,
            [&]() -> CK_RV {
                if (const CK_RV rv = check()) return rv;
                found = find();
                return found ? CKR_OK : unknown;
            },
            [&]() -> CP11Outcome { return work(*found); });
    }

    // The steps inside the pass and the locks.
    template <class Entry, class Check, class Work>
    CK_RV Steps(Entry&& entry, Check&& check, Work&& work, const CP11NamedLock* named) const noexcept {
        bool entered = false;
        try {
            if (tokenlog::InfoOn()) WriteEntryOf(entry);
            entered = true;
            if (named && !named->Held()) return CKR_FUNCTION_FAILED;
            if ((m_needs & kP11Initialised) && !g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
            if (const CK_RV refused = check()) return refused;
            const CP11Outcome outcome = work();
            const CK_RV rv = P11Result(outcome.Raw());
            if (outcome.ExitLine()) WriteExit(outcome, rv);
            return rv;
        } catch (...) {
            const CK_RV rv = P11ExceptionResult();
            if (entered) WriteExit(CP11Outcome(rv), rv);
            return rv;
        }
    }

    // Building the entry line may throw (out of memory): the call then ends as a thrown work
    // does, without an exit line, since no entry line was written.
    template <class Entry>
    void WriteEntryOf(Entry& entry) const {
        if constexpr (std::is_invocable_v<Entry&>)
            WriteEntry(entry());
        else
            WriteEntry(entry.Line(m_name));
    }
    void WriteEntry(const CP11EntryLine& line) const noexcept { tokenlog::WriteInfo(m_file, m_line, line.Line()); }
    void WriteEntry(const CP11EntryLines& lines) const noexcept {
        WriteEntry(lines.first);
        WriteEntry(lines.second);
    }
    void WriteExit(const CP11Outcome& outcome, CK_RV rv) const noexcept {
        if (!Writes(rv) || !tokenlog::InfoOn()) return;
        tokenlog::WriteInfo(m_file, m_line, outcome.Line(m_name, rv).Line());
    }
    bool Writes(CK_RV rv) const noexcept {
        switch (m_rule) {
        case P11ExitRule::kAlways: return true;
        case P11ExitRule::kOnSuccess: return rv == CKR_OK;
        case P11ExitRule::kOnFailure: return rv != CKR_OK;
        case P11ExitRule::kNever: return false;
        }
        return true;
    }

    const char* m_file;
    int m_line;
    const char* m_name;
    unsigned m_needs;
    P11ExitRule m_rule;
};

// The export named `name` (its exit line's name), whose lines carry the source file it stands in.
#define P11_EXPORT(...) CP11Export(__FILE__, __LINE__, __VA_ARGS__)

// An export that writes no lines of its own (the dual-function updates, which call two exports):
// its work under the guard alone.
template <class Work>
CK_RV P11Guarded(Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return P11ExceptionResult();
    }
}
