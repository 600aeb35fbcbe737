#!/bin/sh
# Performance figures of zd-settings on a private headless display (run as
# root or as a user who may start sway):
#
#   settings/bench/bench-settings.sh [BUILD_DIR] [ROUNDS]
#
# 1. start to first frame and peak memory, each against a bare gtkmm window
#    started the same way on the same display (aim: start within 1.5x);
# 2. building and showing a plugin page with 60 options (aim: 50 ms);
# 3. one search keystroke with 200 plugin sections loaded (aim: 16 ms);
# 4. themes over 40 packs: `zd-settings --apply-theme` end to end, the Theme
#    page's 40 cards, and how long its main loop pauses during an apply.
# Build first: meson setup BUILD_DIR && meson compile -C BUILD_DIR
set -eu

top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${2:-7}
export ZD_TESTS_DIR="$top/tests"

for program in settings/zd-settings settings/bench/bare-window settings/bench/startup-bench \
    settings/bench/search-keystroke-bench settings/plugin/plugin-page-bench \
    settings/bench/theme-bench; do
    [ -x "$build/$program" ] || { echo "bench-settings: $build/$program is missing; build first" >&2; exit 1; }
done

# Only the figures: the programs' own diagnostics go to a log.
log=$(mktemp "${TMPDIR:-/tmp}/bench-settings-XXXXXX")
trap 'rm -f "$log"' EXIT

echo "== start-up (zd-settings over the demo metadata) =="
timeout 600 "$build/settings/bench/startup-bench" "$build/settings/bench/bare-window" \
    "$build/settings/zd-settings" "$build/settings/bench/libzd-bench-first-frame.so" \
    "$top/settings/demo/metadata" "$rounds" 2>>"$log"

# GTK's default renderer uses GL, which on a machine without a GPU is a
# software GL whose set-up outweighs everything else; cairo shows the cost of
# the programs themselves.
echo "== start-up again, GSK_RENDERER=cairo =="
GSK_RENDERER=cairo timeout 600 "$build/settings/bench/startup-bench" \
    "$build/settings/bench/bare-window" "$build/settings/zd-settings" \
    "$build/settings/bench/libzd-bench-first-frame.so" "$top/settings/demo/metadata" \
    "$rounds" 2>>"$log"

echo "== plugin page with 60 options (aim: 50 ms) =="
ZD_PLUGIN_FIXTURES="$top/settings/plugin/tests/fixtures" \
    timeout 300 "$build/settings/plugin/plugin-page-bench" 2>>"$log" | grep -v '^\[\|^Running main\|^$'

echo "== search keystroke with 200 plugin sections (aim: 16 ms) =="
timeout 300 "$build/settings/bench/search-keystroke-bench" 2>>"$log" | grep -v '^\[\|^Running main\|^$\|^zd-s'

echo "== themes over 40 packs =="
ZD_SETTINGS_PROGRAM="$build/settings/zd-settings" \
    ZD_SHELL_TEST_SHARE_DIR="$build/settings/no-installed-themes" \
    timeout 300 "$build/settings/bench/theme-bench" 2>>"$log" | grep -v '^\[\|^Running main\|^$'
