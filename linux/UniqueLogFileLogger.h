#pragma once
#include <ctime>
#include <mutex>

#include <glog/logging.h>

namespace tokenlog {

// Stands in front of the logging library's file logger of one severity and gives each log file a
// name of its own. The file logger names a file after the second it is made in and opens it only
// when no file has that name: a file that fills (FLAGS_max_log_size) within the second its
// predecessor was made in would get the same name, so the new file is refused, the lines are lost
// until a later second, and each refusal is reported on standard error. Here a file made within
// the second of the one before it is dated one second later (its lines keep their own times).
class CUniqueLogFileLogger : public google::base::Logger {
public:
    // `files`: the logging library's own logger, which stays the library's.
    explicit CUniqueLogFileLogger(google::base::Logger* files) : m_files(files) {}
    CUniqueLogFileLogger(const CUniqueLogFileLogger&) = delete;
    CUniqueLogFileLogger& operator=(const CUniqueLogFileLogger&) = delete;

    void Write(bool forceFlush, time_t timestamp, const char* message, size_t length) override;
    void Flush() override;
    google::uint32 LogSize() override;

    // Puts one in front of the file logger of each severity that has files (INFO to ERROR).
    static void Install();

private:
    google::base::Logger* m_files;
    std::mutex m_mutex;
    bool m_madeOne = false;
    time_t m_lastMade = 0;  // the second the last file was named after
};

}  // namespace tokenlog
