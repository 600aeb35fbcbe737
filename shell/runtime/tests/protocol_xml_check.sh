#!/bin/sh
# The protocol file passes wayland-scanner's own validation (the scanner
# writes nothing on standard error), and what goes over the wire stays:
# the manager has its one request, the per-output object has neither
# requests nor events.
#
#   protocol_xml_check.sh SCANNER PROTOCOL_XML
set -eu
scanner=$1
xml=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zd-protocol-check-XXXXXX")
trap 'rm -rf "$work"' EXIT

status=0
for kind in client-header private-code; do
    "$scanner" "$kind" "$xml" "$work/$kind.out" 2> "$work/$kind.err"
    if [ -s "$work/$kind.err" ]; then
        echo "wayland-scanner $kind wrote to standard error:" >&2
        cat "$work/$kind.err" >&2
        status=1
    fi
done

# The private code's statements, one a line.
tables=$(tr -d '\n\t' < "$work/private-code.out" | tr ';' '\n')
check() {
    if ! printf '%s\n' "$tables" | grep -qF "$1"; then
        echo "no interface table $1" >&2
        status=1
    fi
}
check 'zwf_shell_manager_v2_interface = {"zwf_shell_manager_v2", 2,1, zwf_shell_manager_v2_requests,0, NULL,}'
check 'zwf_output_v2_interface = {"zwf_output_v2", 2,0, NULL,0, NULL,}'
exit $status
