#!/bin/sh
# Runs bench_rsa_private twice and prints the two ratios of the RSA-2048 private operation:
# our IFMA pair against OpenSSL as it loads by default, and our portable path against OpenSSL
# with AVX-512 IFMA masked (OPENSSL_ia32cap bit 64+21). Each comparison is made within one run;
# medians of interleaved repetitions keep a shared machine's noise out of the figures.
#   bench/rsa_private_ratios.sh build/bench/bench_rsa_private [repetitions]
set -eu
bin=$1
reps=${2:-10}
medians() {
    "$@" --benchmark_filter='ours/|openssl' --benchmark_min_time=0.3 --benchmark_repetitions="$reps" \
        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
        --benchmark_format=csv 2>/dev/null | awk -F, '$1 ~ /_median"$/ { gsub(/"/, "", $1); print $1, $3 }'
}
ratio() {  # ours-name openssl-name, from stdin
    awk -v a="$1" -v b="$2" '$1 == a { x = $2 } $1 == b { y = $2 }
        END { if (x && y) printf "%.0f us / %.0f us = %.2fx\n", x / 1000, y / 1000, x / y; else print "not measured" }'
}
default=$(medians env -u OPENSSL_ia32cap "$bin")
masked=$(medians env OPENSSL_ia32cap=":~0x200000" "$bin")
printf 'ifma pair / OpenSSL default:         '
echo "$default" | ratio rsa2048_sign/ours/ifma_median rsa2048_sign/openssl_median
printf 'portable / OpenSSL without IFMA:     '
echo "$masked" | ratio rsa2048_sign/ours/portable_median rsa2048_sign/openssl_median
