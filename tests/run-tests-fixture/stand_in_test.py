"""A stand-in for a GoogleTest program of the sanitizer build.

    stand_in_test.py KIND --gtest_output=xml:PATH
    stand_in_test.py KIND --gtest_list_tests
    stand_in_test.py leftovers-fails
    stand_in_test.py leftovers-skips

Counts its runs in $STAND_IN_RUNS/KIND.runs, a line each with the order
GoogleTest was asked for (GTEST_SHUFFLE, GTEST_RANDOM_SEED). Runs its two
test cases (and the failing ones more KIND has) as KIND says for this run, writes GoogleTest's XML report and
output, then ends as the sanitizer runtime would end the process, or as a
case that ended it would. Asked for its list, prints its cases. As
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
    # Why StandIn.Second is skipped; None when it runs.
    skipped: Optional[str] = None
    # The status the process ends with when its run ends before the
    # report, as exit(0) in a case does; None when it ends as usual.
    ended_early: Optional[int] = None
    # The signal that kills the process once its errors are written.
    killed_by: Optional[int] = None
    # Whether the program's global set-up skips, so that no case runs:
    # GoogleTest still reports each as run and passed.
    set_up_skips: bool = False
    # How many cases more it has, each of which fails.
    more_failing: int = 0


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
    "skips": [Run(skipped="needs root to own the test files")] * 2,
    "lacks-a-program": [Run(skipped="needs Xvfb, which this machine lacks")] * 2,
    "fails-many": [Run(more_failing=12)] * 2,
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


def more_cases(run):
    return [f"Fails{n:02}" for n in range(run.more_failing)]


def print_gtest_output(run):
    total = 2 + run.more_failing
    print(f"[==========] Running {total} tests from 1 test suite.")
    if run.set_up_skips:
        print("[----------] Global test environment set-up.")
        print("tests/support/x.cpp:12: Skipped\nneeds a display\nneeds a display")
        print("[----------] Global test environment tear-down")
        print(f"[==========] {total} tests from 1 test suite ran. (0 ms total)")
        print(f"[  PASSED  ] {total} tests.")
        return
    print("[ RUN      ] StandIn.First\n[       OK ] StandIn.First (0 ms)")
    print("[ RUN      ] StandIn.Second")
    if not run.report:
        return
    if run.failure:
        first_line, _, rest = run.failure.partition("\n")
        print(f"{first_line}: Failure\n{rest}\n[  FAILED  ] StandIn.Second (0 ms)")
    elif run.skipped:
        print(f"tests/x_test.cpp:9: Skipped\n{run.skipped}\n\n[  SKIPPED ] StandIn.Second (0 ms)")
    else:
        print("[       OK ] StandIn.Second (0 ms)")
    for case in more_cases(run):
        print(f"[ RUN      ] StandIn.{case}\ntests/x_test.cpp:30: Failure\n{case} failed\n"
              f"[  FAILED  ] StandIn.{case} (0 ms)")
    failed = (["Second"] if run.failure else []) + more_cases(run)
    print(f"[==========] {total} tests from 1 test suite ran. (0 ms total)")
    print(f"[  PASSED  ] {total - len(failed)} tests.")
    if failed:
        print(f"[  FAILED  ] {len(failed)} tests, listed below:")
        for case in failed:
            print(f"[  FAILED  ] StandIn.{case}")


def failed_case(name, message):
    return (f'<testcase name="{name}" status="run" result="completed" time="0" classname="StandIn">'
            f'<failure message={quoteattr(message)} type="">{escape(message)}</failure></testcase>')


def xml_report(run):
    result = "skipped" if run.skipped else "completed"
    first = '<testcase name="First" status="run" result="completed" time="0" classname="StandIn" />'
    second = f'<testcase name="Second" status="run" result="{result}" time="0" classname="StandIn"'
    if run.failure:
        second = failed_case("Second", run.failure)
    elif run.skipped:
        # As GoogleTest writes it: where, then why.
        message = f"tests/x_test.cpp:9\n{run.skipped}"
        second += (f"><skipped message={quoteattr(message)}>"
                   f"<![CDATA[{message}]]></skipped></testcase>")
    else:
        second += " />"
    cases = [("First", first), ("Second", second)]
    cases += [(c, failed_case(c, f"tests/x_test.cpp:30\n{c} failed")) for c in more_cases(run)]
    cases = [xml for name, xml in cases if selected("StandIn." + name)]
    failures = sum("<failure" in xml for xml in cases)
    total = 2 + run.more_failing
    shown = "\n    ".join(cases)
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="{total}" failures="{failures}" disabled="0" errors="0" time="0" name="AllTests">
  <testsuite name="StandIn" tests="{total}" failures="{failures}" disabled="0" skipped="0" errors="0" time="0">
    {shown}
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
        for case in ["First", "Second"] + more_cases(KINDS[kind][0]):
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

    print_gtest_output(run)
    if run.report:
        Path(arg.split("xml:", 1)[1]).write_text(xml_report(run))
    sys.stdout.flush()
    sys.stderr.write(run.errors)
    sys.stderr.flush()
    if run.killed_by is not None:
        os.kill(os.getpid(), run.killed_by)
    if run.ended_early is not None:
        return run.ended_early
    return 1 if run.failure or run.errors or run.more_failing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
