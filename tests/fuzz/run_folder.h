#pragma once
// What every fuzz program shares: the run's folder (the working directory; ctest gives each target
// its own) and logging set up in it as in the field. The library's logging set-up reads a
// configuration file naming level 1 and "<run folder>/log", before the first input: the library's
// lines go to its log files there, never to standard error. Every line is kept, so that the newest
// file tells what the library did up to a failure; the files of a run stay under kLogBound in all,
// the oldest going first (every target's inputs pass through BoundLog, linked in front of them).
#include <cstdint>
#include <string>

namespace fuzzrun {

constexpr uintmax_t kLogBound = uintmax_t{32} << 20;

// At most once a second: while the run's log files pass kLogBound, the oldest goes (never the
// newest, which the library writes).
void BoundLog();

// Whether FUZZ_MARK_INPUTS is set: each input then begins with a line of the library's log ("fuzz
// input N of S bytes"), and a target notes there what else a replay of seeds checks
// (make_seeds.py --check).
bool MarkingInputs();

// A folder for the files a target writes: "<run folder>/files.N", with the first N that no other
// process of the run holds, emptied when taken and removed when the program ends. The library names
// a token's lock files after its path, so the same few folder names keep those lock files few,
// however often a target runs.
const std::string& FilesFolder();

// What a target readies once before its first input, outside libFuzzer's bound on the time of one
// input (-timeout): the key its inputs read, prepared as its owner would (pairs generated on it).
// A static object of the target names the function; LLVMFuzzerInitialize runs it once logging is
// set up, in the order the objects were made.
class BeforeFirstInput {
public:
    explicit BeforeFirstInput(void (*ready)());
};

}  // namespace fuzzrun
