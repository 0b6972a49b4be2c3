#!/bin/sh
# Runs a benchmark program once for each set of processor features and prints the median ratio
# (ours / OpenSSL) of each paired benchmark. OPENSSL_ia32cap withholds the features from OpenSSL
# and, through bench/BenchCapabilities.h, from our code alike, so "auto" is what each library runs
# on such a processor. Each ratio is measured within one run, ours and OpenSSL's alternating in
# every iteration.
#   bench/paired_ratios.sh PROGRAM [REPETITIONS [FILTER]]
#   bench/paired_ratios.sh build/bench/bench_rsa_private 5
#   bench/paired_ratios.sh build/bench/bench_sha_md 5 'SHA256/paired'
set -eu
bin=$1
reps=${2:-5}
filter=${3:-paired}
ratios() {  # the median "ratio" counter of each paired benchmark that ran
    "$@" --benchmark_filter="$filter" --benchmark_min_time=0.3 --benchmark_repetitions="$reps" \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
        awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "\"ratio\"" || $i == "ratio") col = i; next }
                 $1 ~ /_median"$/ && $col != "" { gsub(/"/, "", $1); sub(/(\/manual_time)?_median$/, "", $1);
                                                   printf "  %-56s %.2fx\n", $1, $col }'
}
echo "All features of this processor:"
ratios env -u OPENSSL_ia32cap "$bin"
echo "Without the SHA extensions (OPENSSL_ia32cap=:~0x20000000):"
ratios env OPENSSL_ia32cap=":~0x20000000" "$bin"
echo "Without AVX-512 IFMA (OPENSSL_ia32cap=:~0x200000):"
ratios env OPENSSL_ia32cap=":~0x200000" "$bin"
echo "Without AVX-512 IFMA, ADX and BMI2 (OPENSSL_ia32cap=:~0x280100):"
ratios env OPENSSL_ia32cap=":~0x280100" "$bin"
echo "Without AVX2, AVX-512, ADX, BMI2 and the SHA extensions (OPENSSL_ia32cap=:~0x20290120):"
ratios env OPENSSL_ia32cap=":~0x20290120" "$bin"
echo "Without AVX either (OPENSSL_ia32cap=~0x1000000000000000:~0x20290120):"
ratios env OPENSSL_ia32cap="~0x1000000000000000:~0x20290120" "$bin"
