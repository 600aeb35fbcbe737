"""Counts passed and failed test cases of one `meson test` run.

    count-tests.py LOGS [LOGBASE...]
        Prints "PASSED FAILED". Reads LOGS/LOGBASE.junit.xml (one testcase per
        GoogleTest case) and LOGS/LOGBASE.json for each log base ("testlog"
        when none is given); a test that meson saw fail but whose JUnit record
        shows no failure (a crash before the XML was written, a leak report at
        exit) counts as one failure. A test found in a later log base counts
        as it ran there only.

    count-tests.py --run-again LOGS
        Prints the names of the tests of LOGS/testlog.json whose one failure
        is LeakSanitizer's own tracer crashing at the program's exit: such a
        run gave no verdict on leaks, and every test case in it passed.
"""
import json
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

BAD = {"FAIL", "TIMEOUT", "ERROR", "UNEXPECTEDPASS"}

# What LeakSanitizer prints when its tracer thread crashes: the tracer's own
# line, then the fatal error and its hints, then the process exits.
TRACER_LINE = re.compile(r"Tracer caught signal \d+: addr=0x[0-9a-f]+ pc=0x[0-9a-f]+ sp=0x[0-9a-f]+")
FATAL_LINE = re.compile(r"==\d+==LeakSanitizer has encountered a fatal error\.")
HINT_LINE = re.compile(r"==\d+==HINT: .*")
# A failure of its own wherever it appears in a run's output: a sanitizer's
# report or summary (a leak report too), an UndefinedBehaviorSanitizer
# finding, a GoogleTest failure.
FAILURE_MARKS = re.compile(
    r"==\d+==ERROR: |ERROR: \w*Sanitizer"
    r"|SUMMARY: \w*Sanitizer"
    r"|: runtime error: "
    r"|^\[  FAILED  \]"
    r"|^(?:.*:\d+|unknown file): Failure$",
    re.MULTILINE)


def json_records(path):
    if not path.is_file():
        return []
    return [json.loads(line) for line in path.read_text(errors="replace").splitlines()
            if line.strip()]


def owner(suite_name, test_names):
    """The meson test a JUnit suite ("project.TEST.GTestSuite", TEST as in
    testlog.json) belongs to."""
    rest = suite_name.split(".", 1)[-1]
    matches = [n for n in test_names if rest.startswith(n + ".") or rest == n]
    return max(matches, key=len) if matches else None


def junit_cases(logs, base, names):
    """{test name: [failed, ...]} with one entry per JUnit testcase. A test
    without GoogleTest's report is one testcase named after it in the
    project's suite."""
    cases = {}
    junit = logs / f"{base}.junit.xml"
    if not junit.is_file():
        return cases
    for suite in ET.parse(junit).getroot().iter("testsuite"):
        suite_owner = owner(suite.get("name", ""), names)
        for case in suite.iter("testcase"):
            if case.find("skipped") is not None:
                continue
            name = suite_owner
            if name is None and case.get("name") in names:
                name = case.get("name")
            failed = case.find("failure") is not None or case.find("error") is not None
            cases.setdefault(name, []).append(failed)
    return cases


def count(logs, base, skip):
    """Counts of one log base, leaving out the meson tests named in `skip`."""
    records = json_records(logs / f"{base}.json")
    names = {r.get("name", "") for r in records}
    passed = failed = 0
    cases = junit_cases(logs, base, names)
    for name, results in cases.items():
        if name in skip:
            continue
        failed += sum(results)
        passed += len(results) - sum(results)
    for rec in records:
        name = rec.get("name", "")
        if name in skip or rec.get("result") not in BAD:
            continue
        if not any(cases.get(name, [])):
            failed += 1
    if not records and not (logs / f"{base}.junit.xml").is_file():
        failed += 1
    return passed, failed, names


def ends_in_tracer_crash(text):
    """True when `text` ends with the tracer's line, the fatal error and its hints."""
    lines = text.rstrip("\n").split("\n")
    while lines and HINT_LINE.fullmatch(lines[-1]):
        lines.pop()
    if not lines or not FATAL_LINE.fullmatch(lines.pop()):
        return False
    return any(TRACER_LINE.fullmatch(line) for line in lines)


def only_tracer_crash(record, cases):
    """Whether the run's one failure is the tracer's crash at exit: meson saw
    it fail, its test cases all ran and passed, the crash ends its error
    output and nothing else in its output reports a failure."""
    if record.get("result") != "FAIL" or not cases or any(cases):
        return False
    out = record.get("stdout") or ""
    err = record.get("stderr")
    # Meson leaves out an empty "stderr", and under --no-stdsplit keeps both
    # streams in "stdout".
    crash_stream = out if err is None else err
    if not ends_in_tracer_crash(crash_stream):
        return False
    return not FAILURE_MARKS.search(out) and not FAILURE_MARKS.search(err or "")


def run_again(logs):
    """The names `meson test` takes ("project:suite / NAME" without its
    suites) of the tests whose one failure is the tracer's crash."""
    records = json_records(logs / "testlog.json")
    cases = junit_cases(logs, "testlog", {r.get("name", "") for r in records})
    return [r.get("name", "").split(" / ")[-1] for r in records
            if only_tracer_crash(r, cases.get(r.get("name", "")))]


def main(argv):
    if argv[:1] == ["--run-again"]:
        for name in run_again(Path(argv[1])):
            print(name)
        return
    logs = Path(argv[0])
    bases = argv[1:] or ["testlog"]
    passed = failed = 0
    later = set()
    for base in reversed(bases):
        p, f, names = count(logs, base, later)
        passed += p
        failed += f
        later |= names
    print(passed, failed)


if __name__ == "__main__":
    main(sys.argv[1:])
