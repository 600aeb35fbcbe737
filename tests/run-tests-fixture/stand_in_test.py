"""A stand-in for a GoogleTest program of the sanitizer build.

    stand_in_test.py KIND --gtest_output=xml:PATH
    stand_in_test.py KIND --gtest_list_tests
    stand_in_test.py leftovers-fails
    stand_in_test.py leftovers-skips

Counts its runs in $STAND_IN_RUNS/KIND.runs, a line each with the order
GoogleTest was asked for (GTEST_SHUFFLE, GTEST_RANDOM_SEED). Runs its two
test cases as KIND says for this run, writes GoogleTest's XML report and
output, then ends as the sanitizer runtime would end the process, or as a
case that ended it would. Asked for its list, prints its two cases. As
GoogleTest does, it lists and runs only the cases GTEST_FILTER names (else
TESTBRIDGE_TEST_ONLY).
"""
import fnmatch
import os
import signal
import sys
from pathlib import Path
from typing import NamedTuple, Optional
from xml.sax.saxutils import escape, quoteattr

TRACER_CRASH = """Tracer caught signal 11: addr=0x0 pc=0x7f3a5c2e1a40 sp=0x7f3a4b1ffd10
==4242==LeakSanitizer has encountered a fatal error.
==4242==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1
==4242==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)
"""

LEAK_REPORT = """
=================================================================
==4243==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 4096 byte(s) in 1 object(s) allocated from:
    #0 0x7f3a5c2b89cf in __interceptor_malloc
    #1 0x55d0c0ffee10 in child_step tests/child.cpp:12

SUMMARY: AddressSanitizer: 4096 byte(s) leaked in 1 allocation(s).
"""

UNDEFINED = """tests/child.cpp:20:14: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented in type 'int'
SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior tests/child.cpp:20:14
"""

QUOTED_FAILURE = ("tests/leak_check_test.cpp:97\nExpected: the probe's output holds no tracer crash\n"
                  "  Actual:\n" + TRACER_CRASH)



class Run(NamedTuple):
    # The failure message of case StandIn.Second; None when it passes.
    failure: Optional[str] = None
    # What the process writes to standard error as it exits.
    errors: str = ""
    # Whether the XML report is written (it is not when the process dies
    # before its tests end).
    report: bool = True
    # Whether StandIn.Second is skipped.
    skipped: bool = False
    # The status the process ends with when its run ends before the
    # report, as exit(0) in a case does; None when it ends as usual.
    ended_early: Optional[int] = None
    # The signal that kills the process once its errors are written.
    killed_by: Optional[int] = None
    # Whether the program's global set-up skips, so that no case runs:
    # GoogleTest still reports each as run and passed.
    set_up_skips: bool = False


# What each kind does in its first run and in every later one.
KINDS = {
    "passes": [Run(), Run()],
    "tracer-crash-once": [Run(errors=TRACER_CRASH), Run()],
    "tracer-crash-always": [Run(errors=TRACER_CRASH), Run(errors=TRACER_CRASH)],
    "fails-once": [Run(failure="tests/x_test.cpp:12\nExpected equality of these values:\n  1\n  2"),
                   Run()],
    "leaks-once": [Run(errors=LEAK_REPORT + TRACER_CRASH), Run()],
    "quotes-tracer-once": [Run(failure=QUOTED_FAILURE), Run()],
    "undefined-once": [Run(errors=UNDEFINED + TRACER_CRASH), Run()],
    "dies-in-a-test-once": [Run(errors=TRACER_CRASH, report=False), Run()],
    "echoes-tracer-once": [Run(errors="leak-probe said:\n" + TRACER_CRASH + "leak-probe: exit 1\n"),
                           Run()],
    "skips": [Run(skipped=True), Run(skipped=True)],
    "exits-in-a-test-once": [Run(report=False, ended_early=0), Run()],
    "killed-after-tracer-once": [Run(errors=TRACER_CRASH, killed_by=signal.SIGKILL), Run()],
    "set-up-skips": [Run(set_up_skips=True), Run(set_up_skips=True)],
}


def selected(case):
    """Whether the filter (positive patterns only, as this stand-in needs)
    names `case`: GTEST_FILTER, else TESTBRIDGE_TEST_ONLY, as GoogleTest
    reads them."""
    default = os.environ.get("TESTBRIDGE_TEST_ONLY", "*")
    patterns = os.environ.get("GTEST_FILTER", default).split("-", 1)[0] or "*"
    return any(fnmatch.fnmatchcase(case, p) for p in patterns.split(":"))


def print_gtest_output(failure, ended, skipped, set_up_skips):
    print("[==========] Running 2 tests from 1 test suite.")
    if set_up_skips:
        print("[----------] Global test environment set-up.")
        print("tests/support/x.cpp:12: Skipped\nneeds a display\nneeds a display")
        print("[----------] Global test environment tear-down")
        print("[==========] 2 tests from 1 test suite ran. (0 ms total)")
        print("[  PASSED  ] 2 tests.")
        return
    print("[ RUN      ] StandIn.First\n[       OK ] StandIn.First (0 ms)")
    print("[ RUN      ] StandIn.Second")
    if not ended:
        return
    if failure:
        first_line, _, rest = failure.partition("\n")
        print(f"{first_line}: Failure\n{rest}\n[  FAILED  ] StandIn.Second (0 ms)")
    elif skipped:
        print("[  SKIPPED ] StandIn.Second (0 ms)")
    else:
        print("[       OK ] StandIn.Second (0 ms)")
    print("[==========] 2 tests from 1 test suite ran. (0 ms total)")
    print("[  PASSED  ] %d tests." % (1 if failure else 2))
    if failure:
        print("[  FAILED  ] 1 test, listed below:\n[  FAILED  ] StandIn.Second\n\n 1 FAILED TEST")


def xml_report(failure, skipped):
    result = "skipped" if skipped else "completed"
    first = '<testcase name="First" status="run" result="completed" time="0" classname="StandIn" />'
    second = f'<testcase name="Second" status="run" result="{result}" time="0" classname="StandIn"'
    if failure:
        second += (f"><failure message={quoteattr(failure)} type=\"\">"
                   f"{escape(failure)}</failure></testcase>")
    elif skipped:
        second += '><skipped message="needs what this machine lacks" /></testcase>'
    else:
        second += " />"
    failures = 1 if failure else 0
    first = first if selected("StandIn.First") else ""
    second = second if selected("StandIn.Second") else ""
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="2" failures="{failures}" disabled="0" errors="0" time="0" name="AllTests">
  <testsuite name="StandIn" tests="2" failures="{failures}" disabled="0" skipped="0" errors="0" time="0">
    {first}
    {second}
  </testsuite>
</testsuites>
"""


# The leftovers check's output where one early case of many failed.
LEFTOVERS_FAILED = "\n".join(
    ["ok   support (normal, 1.2 s)",
     "FAIL shell-runtime (killed, 0.3 s)",
     "     left running: 4242 fake-doas"] +
    [f"ok   case-{n} (normal, 0.1 s)" for n in range(12)])


def main(kind, arg):
    if arg == "--gtest_list_tests":
        print("StandIn.")
        for case in ("First", "Second"):
            if selected("StandIn." + case):
                print("  " + case)
        return 0
    runs = Path(os.environ["STAND_IN_RUNS"]) / f"{kind}.runs"
    with runs.open("a") as f:
        f.write("run shuffle=%s seed=%s\n" % (os.environ.get("GTEST_SHUFFLE", ""),
                                               os.environ.get("GTEST_RANDOM_SEED", "")))
    first = len(runs.read_text().splitlines()) == 1
    if kind == "leftovers-fails":
        print(LEFTOVERS_FAILED)
        return 1
    if kind == "leftovers-skips":
        print("the build folder is closed to other users, so test temporaries go to /tmp: skipped")
        return 77
    run = KINDS[kind][0 if first else 1]

    print_gtest_output(run.failure, run.report, run.skipped, run.set_up_skips)
    if run.report:
        Path(arg.split("xml:", 1)[1]).write_text(xml_report(run.failure, run.skipped))
    sys.stdout.flush()
    sys.stderr.write(run.errors)
    sys.stderr.flush()
    if run.killed_by is not None:
        os.kill(os.getpid(), run.killed_by)
    if run.ended_early is not None:
        return run.ended_early
    return 1 if run.failure or run.errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
