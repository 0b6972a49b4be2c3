#pragma once
// What every fuzz program shares: the run's folder (the working directory; ctest gives each target
// its own) and logging set up in it as in the field. The library's logging set-up reads a
// configuration file naming level 1 and "<run folder>/log", before the first input: the library's
// lines go to its log files there, never to standard error.
#include <string>

namespace fuzzrun {

// A folder for the files a target writes: "<run folder>/files.N", with the first N that no other
// process of the run holds, emptied when taken and removed when the program ends. The library names
// a token's lock files after its path, so the same few folder names keep those lock files few,
// however often a target runs.
const std::string& FilesFolder();

}  // namespace fuzzrun
