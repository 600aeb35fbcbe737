#!/bin/sh
# Times `zd-shell-pkg-updates --parse PLAN AUDIT --json --list` on generated
# plans of 2,000, 20,000 and 200,000 entries with one advisory per ten
# packages; prints the best of five runs for each size.
# Usage: bench-parse.sh PATH-TO-zd-shell-pkg-updates
set -eu
checker=${1:?usage: bench-parse.sh PATH-TO-zd-shell-pkg-updates}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

generate() {
    awk -v n="$1" -v plan="$work/plan" -v audit="$work/audit" 'BEGIN {
        printf "The following %d package(s) will be affected (of 0 checked):\n\n", n > plan
        printf "Installed packages to be UPGRADED:\n" > plan
        up = int(n * 0.7)
        for (i = 0; i < up; i++) {
            name = (i % 50 == 0) ? sprintf("drm-%d-kmod", i) : sprintf("py311-package-%d", i)
            printf "\t%s: 1.%d.0 -> 1.%d.1 [FreeBSD]\n", name, i, i > plan
        }
        printf "\nNew packages to be INSTALLED:\n" > plan
        for (; i < int(n * 0.85); i++)
            printf "\tlibnew-%d: 2.%d [FreeBSD]\n", i, i > plan
        printf "\nInstalled packages to be REINSTALLED:\n" > plan
        for (; i < int(n * 0.95); i++)
            printf "\tre-%d-3.%d [FreeBSD] (direct dependency changed: py311-package-%d)\n", i, i, i > plan
        printf "\nInstalled packages to be REMOVED:\n" > plan
        for (; i < n; i++)
            printf "\told-%d-0.%d\n", i, i > plan
        printf "\nNumber of packages to be upgraded: %d\n\n1234 MiB to be downloaded.\n", up > plan
        for (j = 0; j < n / 10; j++)
            printf "py311-package-%d-1.%d.0\n", j * 3, j * 3 > audit
    }'
}

now_ns() { date +%s%N; }

for n in 2000 20000 200000; do
    generate "$n"
    best=
    for run in 1 2 3 4 5; do
        start=$(now_ns)
        "$checker" --parse "$work/plan" "$work/audit" --json --list >/dev/null || [ $? -eq 1 ]
        took=$(( ($(now_ns) - start) / 1000 ))
        if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
    done
    printf '%7d entries, %6d advisories, %9d bytes: %6d.%03d ms\n' \
        "$n" $((n / 10)) "$(wc -c <"$work/plan")" $((best / 1000)) $((best % 1000))
done
