"""scripts/run-tests and scripts/count-tests.py on stand-in test programs
(tests/run-tests-fixture): a program runs a second time only when its one
failure was LeakSanitizer's tracer crashing at exit (its status 1, not a
signal), every other failure of the first run counts, a skipped case counts
neither way (nor does each case of a program whose global set-up skipped,
but under CI=true each of those fails, named with what the set-up missed,
and so does each case that skipped for a program the machine lacks, named
with it; the leftovers check's skip stays a skip), and a case the program
lists but never reached counts as failed. A run removes the reports of
the last one, and no other file. Every run
shuffles its cases with the one seed printed, and neither lists nor runs
fewer cases for a filter in the caller's environment (GTEST_FILTER or
TESTBRIDGE_TEST_ONLY). What failed is told
at the end, every failed case by name, messages included, and kept in
meson-logs/failures.txt."""
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TESTS = Path(os.environ.get("ZD_TESTS_DIR", Path(__file__).resolve().parent))
RUN_TESTS = TESTS.parent / "scripts" / "run-tests"

# Stand-in kind: (runs, passed cases, failed cases). A run whose test cases
# all passed but which meson saw fail counts one failure more.
EXPECTED = {
    "passes": (1, 2, 0),
    "tracer-crash-once": (2, 2, 0),
    "tracer-crash-always": (2, 2, 1),
    "fails-once": (1, 1, 1),
    "leaks-once": (1, 2, 1),
    "quotes-tracer-once": (1, 1, 1),
    "undefined-once": (1, 2, 1),
    "dies-in-a-test-once": (1, 0, 2),
    "echoes-tracer-once": (1, 2, 1),
    "skips": (1, 1, 0),
    "exits-in-a-test-once": (1, 0, 2),
    "killed-after-tracer-once": (1, 2, 1),
    "set-up-skips": (1, 0, 0),
    "leftovers-fails": (1, 0, 1),
    "leftovers-skips": (1, 0, 0),
    "lacks-a-program": (1, 1, 0),
    "fails-many": (1, 2, 12),
}
# Failed cases more under CI=true, which installs every dependency.
FAILED_UNDER_CI = {"set-up-skips": 2, "lacks-a-program": 1}
# Files in the build folder that are not the reports of its GoogleTest
# programs, and a stale report that all passed, left by a run of a program
# whose first run now writes none.
FOREIGN = {"notes.xml": "<notes/>\n", "data/passes.xml": "<data/>\n"}
STALE = "dies-in-a-test-once.xml"
STALE_REPORT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="2" failures="0" disabled="0" errors="0" time="0" name="AllTests">
  <testsuite name="StandIn" tests="2" failures="0" disabled="0" skipped="0" errors="0" time="0">
    <testcase name="First" status="run" result="completed" time="0" classname="StandIn" />
    <testcase name="Second" status="run" result="completed" time="0" classname="StandIn" />
  </testsuite>
</testsuites>
"""


class RunTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="zd-run-tests-")
        top = Path(cls.tmp.name)
        build = top / "build"
        runs = top / "runs"
        runs.mkdir()
        setup = subprocess.run(["meson", "setup", str(build), str(TESTS / "run-tests-fixture")],
                               capture_output=True, text=True)
        if setup.returncode != 0:
            raise RuntimeError("meson setup failed:\n" + setup.stdout + setup.stderr)
        cls.build = build
        for name, text in FOREIGN.items():
            (build / name).parent.mkdir(parents=True, exist_ok=True)
            (build / name).write_text(text)
        (build / STALE).write_text(STALE_REPORT)
        # Not an order the run of this test was given.
        env = {name: value for name, value in os.environ.items()
               if name not in ("GTEST_SHUFFLE", "GTEST_RANDOM_SEED", "ZD_TEST_SEED", "CI")}
        env["STAND_IN_RUNS"] = str(runs)
        # A caller's filters, each of which would leave one case of each
        # program.
        env["GTEST_FILTER"] = "StandIn.First"
        env["TESTBRIDGE_TEST_ONLY"] = "StandIn.First"
        cls.result = subprocess.run([str(RUN_TESTS), "fixture", str(build), "4"],
                                    capture_output=True, text=True, env=env, timeout=120)
        cls.notes = (build / "meson-logs" / "failures.txt").read_text()
        # The same run counted as CI's.
        logs = build / "meson-logs"
        bases = [b for b in ("testlog", "testlog-again") if (logs / f"{b}.json").is_file()]
        cls.ci = subprocess.run(["/usr/bin/python3", str(RUN_TESTS.parent / "count-tests.py"),
                                 str(logs), *bases], capture_output=True, text=True,
                                env=dict(env, CI="true"), timeout=120)
        cls.run_lines = {path.stem: path.read_text().splitlines() for path in runs.glob("*.runs")}
        cls.runs = {kind: len(lines) for kind, lines in cls.run_lines.items()}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def report(self):
        return f"stdout:\n{self.result.stdout}\nstderr:\n{self.result.stderr[-6000:]}"

    def test_only_a_run_ended_by_the_tracer_crash_alone_runs_again(self):
        for kind, (runs, _, _) in EXPECTED.items():
            with self.subTest(kind=kind):
                self.assertEqual(self.runs.get(kind), runs, self.report())

    def test_every_other_failure_of_the_first_run_counts(self):
        passed = sum(p for _, p, _ in EXPECTED.values())
        failed = sum(f for _, _, f in EXPECTED.values())
        self.assertEqual(self.result.stdout, f"{passed} {failed}\n", self.report())

    def test_a_set_up_that_skipped_is_told(self):
        self.assertRegex(self.result.stderr,
                         r"set-up-skips: its global set-up skipped: 2 case\(s\) not run",
                         self.report())

    def test_under_ci_a_set_up_that_skipped_fails_naming_what_it_missed(self):
        passed = sum(p for _, p, _ in EXPECTED.values())
        failed = sum(f for _, _, f in EXPECTED.values()) + sum(FAILED_UNDER_CI.values())
        report = f"stdout:\n{self.ci.stdout}\nstderr:\n{self.ci.stderr[-6000:]}"
        self.assertEqual(self.ci.stdout, f"{passed} {failed}\n", report)
        self.assertRegex(self.ci.stderr,
                         r"set-up-skips: its global set-up skipped under CI=true, .*"
                         r"\(needs a display\): 2 case\(s\) not run, counted as failed", report)

    def test_under_ci_a_case_skipped_for_what_the_machine_lacks_fails_naming_it(self):
        report = f"stdout:\n{self.ci.stdout}\nstderr:\n{self.ci.stderr[-6000:]}"
        self.assertRegex(self.ci.stderr,
                         r"lacks-a-program: StandIn\.Second skipped under CI=true, .*"
                         r"needs Xvfb; counted as failed", report)
        # A skip for another reason stays a skip.
        self.assertNotRegex(self.ci.stderr, r"(?m)^skips: ", report)
        self.assertRegex(self.result.stderr,
                         r"lacks-a-program: 1 case\(s\) skipped for what this machine lacks: Xvfb",
                         self.report())

    def test_every_failed_case_is_named(self):
        for n in range(12):
            with self.subTest(case=n):
                self.assertIn(f"fails-many: StandIn.Fails{n:02} failed\n", self.notes)
        self.assertNotIn("more", self.notes)

    def test_a_run_removes_its_own_reports_alone(self):
        for name, text in FOREIGN.items():
            with self.subTest(name=name):
                self.assertEqual((self.build / name).read_text(), text)
        self.assertFalse((self.build / STALE).exists(), self.report())

    def test_what_failed_is_told_with_its_messages(self):
        # A failed case with its message (from a first run, while others ran
        # again), and a program that failed with no failed case.
        told = [
            r"fails-once: StandIn\.Second failed\n    tests/x_test\.cpp:12\n"
            r"    Expected equality of these values:\n",
            r"leaks-once: FAIL \(status 1, \d+ s\) without a failed case\n"
            r"    ==4243==ERROR: LeakSanitizer: detected memory leaks\n",
            # The leftovers check's case that failed, however many follow.
            r"leftovers-fails: FAIL \(status 1, \d+ s\) without a failed case\n"
            r"    FAIL shell-runtime \(killed, 0\.3 s\)\n"
            r"         left running: 4242 fake-doas\n",
        ]
        for pattern in told:
            with self.subTest(pattern=pattern):
                self.assertRegex(self.notes, pattern, self.report())
        self.assertTrue(self.result.stderr.endswith(self.notes), self.report())
        self.assertNotIn("passes:", self.notes)

    def test_every_run_is_shuffled_with_the_printed_seed(self):
        seed = re.search(r"shuffled with seed (\d+)", self.result.stderr)
        self.assertIsNotNone(seed, self.report())
        for kind in EXPECTED:
            with self.subTest(kind=kind):
                self.assertEqual(set(self.run_lines.get(kind, [])),
                                 {f"run shuffle=1 seed={seed[1]}"}, self.report())


if __name__ == "__main__":
    unittest.main(verbosity=2)
