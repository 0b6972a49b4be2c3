#!/usr/bin/env bash
# check_inputs_free_memory.sh TARGET SEEDS: runs each seed of a fuzz target three times and fails
# when the third run of a seed allocates more than it frees. Memory an input keeps piles up over a
# long run, and libFuzzer gives up its leak check after each input once it has seen that a thousand
# times; the targets whose key lives for the whole run are where an input's traces pile up.
set -euo pipefail
target=$1 seeds=$2
# -trace_malloc=1 writes every allocation and, at the end of each run, the counts of
# allocations and frees ("MallocFreeTracer: STOP <mallocs> <frees> ...").
# A target that ends before its first seed is shown by the last lines it wrote (the library's own
# lines are in its log folder, ./log).
"$target" -runs=3 -trace_malloc=1 "$seeds"/* 2>&1 | awk '
  !/^(MALLOC|FREE)\[/ { last[lines++ % 20] = $0 }
  /^Running: / { seed = $2 }
  /^MallocFreeTracer: STOP / { mallocs = $3; frees = $4 }
  /^Executed / {
    runs++
    if (mallocs > frees) {
      kept++
      printf "%s: its third run allocates %d times and frees %d times\n", seed, mallocs, frees
    }
  }
  END {
    if (runs == 0) {
      print "no seed ran; the target wrote last:"
      for (i = (lines > 20 ? lines - 20 : 0); i < lines; i++) print "  " last[i % 20]
      exit 1
    }
    printf "%d of %d seeds keep memory on their third run\n", kept, runs
    exit kept > 0
  }'
