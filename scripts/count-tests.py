"""Counts passed and failed test cases of one `meson test` run.

Reads meson-logs/testlog.junit.xml (one testcase per GoogleTest case) and
meson-logs/testlog.json; a test that meson saw fail but whose JUnit record
shows no failure (a crash before the XML was written) counts as one failure.
Prints "PASSED FAILED".
"""
import json
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

logs = Path(sys.argv[1])
passed = failed = 0
failure_labels = set()
junit = logs / "testlog.junit.xml"
if junit.is_file():
    for suite in ET.parse(junit).getroot().iter("testsuite"):
        for case in suite.iter("testcase"):
            if case.find("failure") is not None or case.find("error") is not None:
                failed += 1
                failure_labels.add(suite.get("name", ""))
                failure_labels.add(case.get("name", ""))
            elif case.find("skipped") is None:
                passed += 1

bad = {"FAIL", "TIMEOUT", "ERROR", "UNEXPECTEDPASS"}
log = logs / "testlog.json"
if log.is_file():
    for line in log.read_text(errors="replace").splitlines():
        if not line.strip():
            continue
        rec = json.loads(line)
        if rec.get("result") in bad:
            name = rec.get("name", "")
            if not any(name in s for s in failure_labels):
                failed += 1
elif not junit.is_file():
    failed += 1

print(passed, failed)
