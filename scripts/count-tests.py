"""Counts passed and failed test cases of one `meson test` run.

    count-tests.py LOGS [LOGBASE...]
        Prints "PASSED FAILED". Reads LOGS/LOGBASE.junit.xml (one testcase per
        GoogleTest case) and LOGS/LOGBASE.json for each log base ("testlog"
        when none is given); a test that meson saw fail but whose JUnit record
        shows no failure (a crash before the XML was written) counts as one
        failure. A test found in a later log base counts as it ran there only.

    count-tests.py --tracer-crashes LOGS
        Prints the names of the failed tests of LOGS/testlog.json whose output
        shows LeakSanitizer's own tracer crashing: such a run gave no verdict.
"""
import json
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

BAD = {"FAIL", "TIMEOUT", "ERROR", "UNEXPECTEDPASS"}
TRACER_CRASH = "Tracer caught signal"


def json_records(path):
    if not path.is_file():
        return []
    return [json.loads(line) for line in path.read_text(errors="replace").splitlines()
            if line.strip()]


def owner(suite_name, test_names):
    """The meson test a JUnit suite ("project.TEST.GTestSuite") belongs to."""
    rest = suite_name.split(".", 1)[-1]
    matches = [n for n in test_names if rest.startswith(n + ".") or rest == n]
    return max(matches, key=len) if matches else None


def count(logs, base, skip):
    """Counts of one log base, leaving out the meson tests named in `skip`."""
    records = json_records(logs / f"{base}.json")
    names = {r.get("name", "") for r in records}
    passed = failed = 0
    failure_labels = set()
    junit = logs / f"{base}.junit.xml"
    if junit.is_file():
        for suite in ET.parse(junit).getroot().iter("testsuite"):
            label = suite.get("name", "")
            if owner(label, names) in skip:
                continue
            for case in suite.iter("testcase"):
                if case.find("failure") is not None or case.find("error") is not None:
                    failed += 1
                    failure_labels.add(label)
                    failure_labels.add(case.get("name", ""))
                elif case.find("skipped") is None:
                    passed += 1
    for rec in records:
        name = rec.get("name", "")
        if name in skip or rec.get("result") not in BAD:
            continue
        if not any(name in s for s in failure_labels):
            failed += 1
    if not records and not junit.is_file():
        failed += 1
    return passed, failed, names


def tracer_crashes(logs):
    for rec in json_records(logs / "testlog.json"):
        output = (rec.get("stdout") or "") + (rec.get("stderr") or "")
        if rec.get("result") in BAD and TRACER_CRASH in output:
            print(rec.get("name", "").split(" / ")[-1])


def main(argv):
    if argv[:1] == ["--tracer-crashes"]:
        tracer_crashes(Path(argv[1]))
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


main(sys.argv[1:])
