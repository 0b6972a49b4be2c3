#include "linux/UniqueLogFileLogger.h"

namespace tokenlog {

namespace {

// The size in megabytes at which the file logger starts a new file (its own rule).
google::uint32 MaxLogSizeMegabytes() {
    const google::uint32 mb = FLAGS_max_log_size;
    return mb > 0 && mb < 4096 ? mb : 1;
}

}  // namespace

void CUniqueLogFileLogger::Write(bool forceFlush, time_t timestamp, const char* message, size_t length) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The file logger makes a file on a write that finds none open, or finds the open one full.
    const google::uint32 size = m_files->LogSize();
    if (size != 0 && (size >> 20) < MaxLogSizeMegabytes()) {
        m_files->Write(forceFlush, timestamp, message, length);
        return;
    }
    time_t named = timestamp;
    if (m_madeOne && named <= m_lastMade) named = m_lastMade + 1;
    m_files->Write(forceFlush, named, message, length);
    // Only a file actually made takes its second (one that could not be made takes none).
    if (m_files->LogSize() != 0) {
        m_madeOne = true;
        m_lastMade = named;
    }
}

void CUniqueLogFileLogger::Flush() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_files->Flush();
}

google::uint32 CUniqueLogFileLogger::LogSize() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_files->LogSize();
}

void CUniqueLogFileLogger::Install() {
    for (google::LogSeverity severity : {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR}) {
        // The logging library owns the logger it is given and deletes it when it shuts down.
        google::base::SetLogger(severity, new CUniqueLogFileLogger(google::base::GetLogger(severity)));
    }
}

}  // namespace tokenlog
