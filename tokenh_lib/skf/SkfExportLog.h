#pragma once
#include <cstdint>

#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"

namespace skf {

// The shell of one source file's SKF exports: the entry line, the operation under the guard (no
// exception leaves an export, see Guarded), the exit line. Each family of exports words its exit
// line in its own way (", exit, ulRet = ", " exit, ulRet = ", ", exit ulRet = ", ...) and shows the
// result in decimal or in hexadecimal; the lines are tagged with the exports' own source file. A
// file holds one, made with SKF_EXPORT_LOG (SKF_Encrypt.cpp a second one for SKF_CloseHandle,
// whose exit line shows no result).
//
// Every logging export returns one of these calls; what its lines need beyond the plain form
// picks the call:
//   Logged(name, entry, op)            the entry line, op, the exit line with op's result
//   Logged(name, entry, op, fields)    fields(SkfLogLine&) adds fields after the result
//                                      (", *phDev = " and the like)
//   Checked(name, entry, check, op)    check() first: a non-zero code is the result, op is not
//                                      run and no exit line is written (the PIN exports' checks)
//   LoggedIf(name, entry, op, when)    the exit line only when when(result) is true
// `name` is the name the lines carry. The check and the operation run under the guard; `fields`
// and `when` only read what the operation left and must not throw.
struct ExportLog {
    enum Radix { kDecimal, kHexadecimal, kNoResult };

    const char* file;
    int line;
    const char* exitText;
    Radix radix;

    // "<name><exit text><result>" ("<name><exit text>" for kNoResult).
    SkfLogLine Exit(const char* name, uint32_t rc) const {
        SkfLogLine exit(name);
        if (radix == kNoResult) return exit.label(exitText);
        return radix == kHexadecimal ? exit.hex(exitText, rc) : exit.dec(exitText, rc);
    }

    template <class F>
    uint32_t Logged(const char* name, const SkfLogLine& entry, F&& op) const {
        return Run(name, entry, op, Always, NoFields);
    }

    template <class F, class Fields>
    uint32_t Logged(const char* name, const SkfLogLine& entry, F&& op, Fields&& fields) const {
        return Run(name, entry, op, Always, fields);
    }

    template <class Check, class F>
    uint32_t Checked(const char* name, const SkfLogLine& entry, Check&& check, F&& op) const {
        bool rejected = false;
        return Run(
            name, entry,
            [&]() -> uint32_t {
                if (const uint32_t rc = check()) {
                    rejected = true;
                    return rc;
                }
                return op();
            },
            [&](uint32_t) { return !rejected; }, NoFields);
    }

    template <class F, class When>
    uint32_t LoggedIf(const char* name, const SkfLogLine& entry, F&& op, When&& when) const {
        return Run(name, entry, op, when, NoFields);
    }

private:
    static bool Always(uint32_t) { return true; }
    static void NoFields(SkfLogLine&) {}

    template <class F, class When, class Fields>
    uint32_t Run(const char* name, const SkfLogLine& entry, F&& op, When&& when, Fields&& fields) const {
        entry.Write(file, line);
        const uint32_t rc = Guarded(op);
        if (!when(rc)) return rc;
        SkfLogLine exit = Exit(name, rc);
        fields(exit);
        exit.Write(file, line);
        return rc;
    }
};

}  // namespace skf

// The export log of the source file it stands in.
#define SKF_EXPORT_LOG(exitText, radix) \
    skf::ExportLog { __FILE__, __LINE__, exitText, skf::ExportLog::radix }
