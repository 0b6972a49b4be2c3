#include "linux/AutoInitLogging.h"

namespace google {
// Logging is configured while the library loads, before any exported function can run.
CAutoInitLoging s_autoLogging;
}  // namespace google
