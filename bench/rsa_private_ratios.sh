#!/bin/sh
# Runs bench_rsa_private three times and prints the ratios of the RSA-2048 private operation: our
# IFMA pair against OpenSSL as it loads by default, our adx and portable paths against OpenSSL with
# AVX-512 IFMA masked (OPENSSL_ia32cap bit 64+21), and our avx2 path against OpenSSL with IFMA, ADX
# and BMI2 masked (its AVX2 code), each for the algorithm alone and through the export.
# Each ratio is measured within one run, ours and OpenSSL's alternating in every iteration; the
# median of the repetitions is printed.
#   bench/rsa_private_ratios.sh build/bench/bench_rsa_private [repetitions]
set -eu
bin=$1
reps=${2:-5}
ratios() {  # the median "ratio" counter of each paired benchmark
    "$@" --benchmark_filter='paired' --benchmark_min_time=0.3 --benchmark_repetitions="$reps" \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
        awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "\"ratio\"" || $i == "ratio") col = i; next }
                 $1 ~ /_median"$/ { gsub(/"/, "", $1); sub(/\/manual_time_median$/, "", $1); printf "  %-52s %.2fx\n", $1, $col }'
}
echo "OpenSSL as it loads (with IFMA where the processor has it):"
ratios env -u OPENSSL_ia32cap "$bin"
echo "OpenSSL without AVX-512 IFMA (compare the adx and portable paths):"
ratios env OPENSSL_ia32cap=":~0x200000" "$bin"
echo "OpenSSL without AVX-512 IFMA, ADX and BMI2 (compare the avx2 path):"
ratios env OPENSSL_ia32cap=":~0x280100" "$bin"
