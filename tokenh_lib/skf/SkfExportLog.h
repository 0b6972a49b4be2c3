#pragma once
#include <cstdint>

#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"

namespace skf {

// The entry and exit lines of one source file's SKF exports. Each family of exports words its
// exit line in its own way (", exit, ulRet = ", " exit, ulRet = ", ", exit ulRet = ", ...) and
// shows the result in decimal or in hexadecimal; the lines are tagged with the exports' own
// source file. A file holds one, made with SKF_EXPORT_LOG.
struct ExportLog {
    enum Radix { kDecimal, kHexadecimal };

    const char* file;
    int line;
    const char* exitText;
    Radix radix;

    // "<name><exit text><result>".
    SkfLogLine Exit(const char* name, uint32_t rc) const {
        SkfLogLine exit(name);
        return radix == kHexadecimal ? exit.hex(exitText, rc) : exit.dec(exitText, rc);
    }

    // Writes the entry line, runs the operation (no exception passes, see Guarded), writes the
    // exit line and returns the operation's result.
    template <class F>
    uint32_t Logged(const char* name, const SkfLogLine& entry, F&& op) const {
        entry.Write(file, line);
        const uint32_t rc = Guarded(op);
        Exit(name, rc).Write(file, line);
        return rc;
    }
};

}  // namespace skf

// The export log of the source file it stands in.
#define SKF_EXPORT_LOG(exitText, radix) \
    skf::ExportLog { __FILE__, __LINE__, exitText, skf::ExportLog::radix }
