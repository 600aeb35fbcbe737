"""Counts passed and failed test cases of one `meson test` run.

    count-tests.py LOGS [LOGBASE...]
        Prints "PASSED FAILED". Reads LOGS/LOGBASE.junit.xml (one testcase per
        GoogleTest case) and LOGS/LOGBASE.json for each log base ("testlog"
        when none is given); a test that meson saw fail but whose JUnit record
        shows no failure (a crash before the XML was written, a leak report at
        exit) counts as one failure. A skipped case counts neither way, nor
        does any case of a program whose global set-up skipped (GoogleTest
        reports those as run and passed), except under CI=true: CI installs
        every program and service the tests need, so there each such case
        counts as failed and the count says what the set-up found missing,
        and so does each case that skipped saying "needs WHAT, which this
        machine lacks" (tests/support/lacking.hpp), named with WHAT.
        Every case a GoogleTest program lists (--gtest_list_tests) that its
        record lacks counts as a failure: the program ended before it
        (exit() in a case ends the run with status 0 and no report). A test
        found in a later log base counts as it ran there only. What failed is
        told on standard error after the counts' own notes: each failed case
        by name, the first ten with the first lines of their failure
        messages, and each program that
        failed without a failed case with the first lines of what its output
        reports.

    count-tests.py --run-again LOGS
        Prints the names of the tests of LOGS/testlog.json whose one failure
        is LeakSanitizer's own tracer crashing at the program's exit: such a
        run gave no verdict on leaks, and every test case in it ran and
        passed.

    count-tests.py --gtest-reports BUILD [TEST...]
        Prints the paths of the reports (--gtest_output) meson has the
        GoogleTest programs of BUILD write, or those of the TESTs named, a
        line each: the files a run replaces, and no others.

    count-tests.py --gtest-variables
        Prints the names of the variables of its environment that GoogleTest
        would read to list or run other cases, or otherwise: a caller drops
        them before a run, as the listing here does.

LOGS is the meson-logs folder of a build folder, whose meson-info tells how
each test program is run.
"""
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

BAD = {"FAIL", "TIMEOUT", "ERROR", "UNEXPECTEDPASS"}

# What LeakSanitizer prints when its tracer thread crashes: the tracer's own
# line, then the fatal error and its hints, then the process exits.
TRACER_LINE = re.compile(r"Tracer caught signal \d+: addr=0x[0-9a-f]+ pc=0x[0-9a-f]+ sp=0x[0-9a-f]+")
FATAL_LINE = re.compile(r"==\d+==LeakSanitizer has encountered a fatal error\.")
HINT_LINE = re.compile(r"==\d+==HINT: .*")
# A failure of its own wherever it appears in a run's output: a sanitizer's
# report or summary (a leak report too), an UndefinedBehaviorSanitizer
# finding, a GoogleTest failure, a case of the leftovers check that failed.
FAILURE_MARKS = re.compile(
    r"==\d+==ERROR: |ERROR: \w*Sanitizer"
    r"|SUMMARY: \w*Sanitizer"
    r"|: runtime error: "
    r"|^\[  FAILED  \]"
    r"|^(?:.*:\d+|unknown file): Failure$"
    r"|^FAIL \S+ \((?:normal|time-limit|killed|killed-alone), ",
    re.MULTILINE)


# A case that skipped for a program or service this machine lacks
# (tests/support/lacking.hpp); what it lacks is "what".
LACKING = re.compile(r"^needs (?P<what>.+), which this machine lacks$", re.MULTILINE)


# A global set-up that skipped: no case runs after it. Its message (what
# it found missing) follows on the next line.
SET_UP_SKIP = re.compile(
    r"^\[----------\] Global test environment set-up\.\n"
    r"(?:(?!\[ RUN {6}\]).*\n)*?"
    r"(?:.*:\d+|unknown file): Skipped$"
    r"(?:\n(?P<why>(?!\[).+))?",
    re.MULTILINE)



def gtest_variables(env):
    """The variables of `env` that GoogleTest (1.12) reads to list or run
    other cases than a program has, or to run them otherwise: its flags
    (a filter, shards, fail-fast, repeats...), the filter and fail-fast a
    test runner hands it (TESTBRIDGE_*), and where its report goes."""
    return [name for name in env
            if name.startswith(("GTEST_", "TESTBRIDGE_")) or name == "XML_OUTPUT_FILE"]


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


def lacking(case):
    """What a skipped JUnit testcase says this machine lacks; None when it
    skipped for another reason."""
    skipped = case.find("skipped")
    found = LACKING.search((skipped.get("message") or "") + "\n" + (skipped.text or ""))
    return found["what"] if found else None


def junit_cases(logs, base, names, reached=None, lacks=None):
    """{test name: [failed, ...]} with one entry per JUnit testcase that ran.
    A test without GoogleTest's report is one testcase named after it in the
    project's suite. `reached`, when given, gets {test name: {"Suite.Case",
    ...}} of the GoogleTest cases the record holds, skipped ones too;
    `lacks` gets {test name: [("Suite.Case", what it lacks), ...]} of the
    cases that skipped for what this machine lacks."""
    cases = {}
    junit = logs / f"{base}.junit.xml"
    if not junit.is_file():
        return cases
    for suite in ET.parse(junit).getroot().iter("testsuite"):
        suite_name = suite.get("name", "")
        suite_owner = owner(suite_name, names)
        gtest_suite = suite_name.split(".", 1)[-1][len(suite_owner or "") + 1:]
        for case in suite.iter("testcase"):
            full_name = f"{gtest_suite}.{case.get('name')}"
            if suite_owner is not None and reached is not None:
                reached.setdefault(suite_owner, set()).add(full_name)
            if case.find("skipped") is not None:
                what = lacking(case)
                if what is not None and suite_owner is not None and lacks is not None:
                    lacks.setdefault(suite_owner, []).append((full_name, what))
                continue
            if case.get("status") == "notrun":
                continue
            name = suite_owner
            if name is None and case.get("name") in names:
                name = case.get("name")
            failed = case.find("failure") is not None or case.find("error") is not None
            cases.setdefault(name, []).append(failed)
    return cases


def build_tests(logs):
    """{test name as testlog.json has it: how meson runs it} for the build
    folder of LOGS."""
    intro = logs.parent / "meson-info" / "intro-tests.json"
    tests = json.loads(intro.read_text()) if intro.is_file() else []
    by_name = {}
    for test in tests:
        suites = test.get("suite") or [""]
        project = suites[0].split(":", 1)[0]
        joined = "+".join(s.split(":", 1)[-1] for s in suites)
        by_name[f"{project}:{joined} / {test['name']}"] = test
        by_name.setdefault(test["name"], test)
    return by_name


def parse_listing(text):
    """The "Suite.Case" names of a --gtest_list_tests output."""
    listed = set()
    suite = None
    for line in text.splitlines():
        entry = line.split("#", 1)[0].strip()
        if not entry:
            continue
        if not line.startswith(" "):
            suite = entry if entry.endswith(".") else None
        elif suite:
            listed.add(suite + entry)
    return listed


def list_cases(test, build):
    """The cases a GoogleTest program lists; None when it lists none."""
    dropped = gtest_variables(os.environ)
    env = {k: v for k, v in os.environ.items() if k not in dropped}
    env.update(test.get("env") or {})
    # Listing runs no case: a leak of the program's start-up is not this
    # count's business.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    try:
        run = subprocess.run(test["cmd"] + ["--gtest_list_tests"], env=env,
                             cwd=test.get("workdir") or build, capture_output=True,
                             text=True, errors="replace", timeout=300)
    except (OSError, subprocess.SubprocessError):
        return None
    listed = parse_listing(run.stdout)
    return listed if run.returncode == 0 and listed else None


def listed_cases(logs, names):
    """{test name: its listed cases or None} for the GoogleTest programs among
    `names`."""
    tests = build_tests(logs)
    programs = {n: tests[n] for n in names if n in tests and tests[n].get("protocol") == "gtest"}
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        lists = pool.map(lambda t: list_cases(t, logs.parent), programs.values())
        return dict(zip(programs, lists))


def never_reached(name, listed, reached):
    """The cases `name` lists that its record lacks, told on standard error;
    a program that could not list its cases counts as one."""
    if name not in listed:
        return []
    if listed[name] is None:
        print(f"{name}: could not list its test cases", file=sys.stderr)
        return [name]
    missing = sorted(listed[name] - reached.get(name, set()))
    if missing:
        shown = ", ".join(missing[:5]) + (", ..." if len(missing) > 5 else "")
        print(f"{name}: {len(missing)} listed test case(s) never ran: {shown}", file=sys.stderr)
    return missing


def set_up_skip(record):
    """What the run's global set-up said as it skipped, so that none of its
    cases ran ("" when it said nothing); None when it did not skip."""
    for stream in ("stdout", "stderr"):
        found = SET_UP_SKIP.search(record.get(stream) or "")
        if found:
            return found["why"] or ""
    return None


def under_ci(env):
    """Whether the run is CI's, which installs every dependency."""
    return env.get("CI", "").lower() == "true"


def count_lacking(lacks, skip):
    """Tells the cases that skipped for what this machine lacks; how many
    count as failed (each of them under CI=true, else none)."""
    failed = 0
    for name in sorted(set(lacks) - skip):
        if not under_ci(os.environ):
            whats = sorted({what for _, what in lacks[name]})
            print(f"{name}: {len(lacks[name])} case(s) skipped for what this machine lacks: "
                  f"{'; '.join(whats)}", file=sys.stderr)
            continue
        for case, what in lacks[name]:
            print(f"{name}: {case} skipped under CI=true, which installs every dependency: "
                  f"needs {what}; counted as failed", file=sys.stderr)
            failed += 1
    return failed


def count(logs, base, skip, listed):
    """Counts of one log base, leaving out the meson tests named in `skip`."""
    records = json_records(logs / f"{base}.json")
    names = {r.get("name", "") for r in records}
    passed = failed = 0
    reached = {}
    lacks = {}
    cases = junit_cases(logs, base, names, reached, lacks)
    # Kept apart from the cases, so that a failure meson saw counts besides.
    failed += count_lacking(lacks, skip)
    # Their cases count neither way, or under CI as failed; a failure meson
    # saw still counts.
    set_up = set()
    for rec in records:
        name = rec.get("name", "")
        why = set_up_skip(rec)
        if name in skip or why is None:
            continue
        not_run = listed.get(name) or reached.get(name) or cases.get(name, [])
        if under_ci(os.environ):
            print(f"{name}: its global set-up skipped under CI=true, which installs every "
                  f"dependency ({why or 'it said not why'}): {len(not_run)} case(s) not run, "
                  f"counted as failed", file=sys.stderr)
            cases[name] = [True] * max(1, len(not_run))
        else:
            print(f"{name}: its global set-up skipped: {len(not_run)} case(s) not run",
                  file=sys.stderr)
            cases[name] = []
        set_up.add(name)
    for name in names - skip - set_up:
        if listed.get(name) is not None and name not in reached:
            # No report: meson's stand-in testcase gives way to the listed ones.
            cases[name] = []
        cases.setdefault(name, []).extend(True for _ in never_reached(name, listed, reached))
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
    it exit with status 1 (LeakSanitizer's, not a signal), its test cases all
    ran and passed, the crash ends its error output and nothing else in its
    output reports a failure."""
    if record.get("result") != "FAIL" or record.get("returncode") != 1:
        return False
    if not cases or any(cases):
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
    names = {r.get("name", "") for r in records}
    reached = {}
    cases = junit_cases(logs, "testlog", names, reached)
    crashed = [r for r in records if only_tracer_crash(r, cases.get(r.get("name", "")))]
    listed = listed_cases(logs, {r.get("name", "") for r in crashed})
    return [r.get("name", "").split(" / ")[-1] for r in crashed
            if not never_reached(r.get("name", ""), listed, reached)]


# How much of each failure the report repeats: every failed case is named,
# the first ones with their messages.
REPORT_CASES = 10
REPORT_LINES = 12


def gtest_report(test, build):
    """The path of the report (--gtest_output) meson has a GoogleTest program
    write: TEST.xml in its working folder, else in the build folder, where
    meson test runs it."""
    return Path(test.get("workdir") or build) / f"{test['name']}.xml"


def gtest_reports(build, names=()):
    """The reports of the GoogleTest programs of `build`, or of those named."""
    tests = build_tests(build / "meson-logs")
    chosen = [tests[n] for n in names if n in tests] if names else tests.values()
    return sorted({gtest_report(t, build) for t in chosen if t.get("protocol") == "gtest"})


def gtest_failures(test, build, suite, case):
    """The failure messages GoogleTest's own report (the --gtest_output file
    meson asks for) has for Suite.Case; [] when there is none."""
    path = gtest_report(test, build)
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return []
    for s in root.iter("testsuite"):
        if s.get("name") != suite:
            continue
        for c in s.iter("testcase"):
            if c.get("name") == case:
                return [f.get("message") or f.text or "" for f in c.iter("failure")]
    return []


def indented(text, lines=REPORT_LINES):
    kept = text.rstrip("\n").split("\n")
    more = len(kept) > lines
    return "".join(f"    {line}\n" for line in kept[:lines]) + ("    ...\n" if more else "")


def failure_report(logs, bases):
    """What failed in the last run of each test, as text: the failed cases
    and their messages, and each failed program without a failed case (a
    sanitizer's report at exit, a crash, its time limit) with its output
    from the first mark of a failure on."""
    tests = build_tests(logs)
    seen = set()
    parts = []
    failed_cases = 0
    for base in reversed(bases):
        records = json_records(logs / f"{base}.json")
        names = {r.get("name", "") for r in records}
        junit = logs / f"{base}.junit.xml"
        by_test = {}
        if junit.is_file():
            for suite in ET.parse(junit).getroot().iter("testsuite"):
                suite_owner = owner(suite.get("name", ""), names)
                if suite_owner is None:
                    continue
                gtest_suite = suite.get("name", "").split(".", 1)[-1][len(suite_owner) + 1:]
                for case in suite.iter("testcase"):
                    if case.find("failure") is not None or case.find("error") is not None:
                        by_test.setdefault(suite_owner, []).append((gtest_suite, case.get("name")))
        for rec in records:
            name = rec.get("name", "")
            if name in seen:
                continue
            seen.add(name)
            if rec.get("result") not in BAD:
                continue
            test = tests.get(name, {"name": name.split(" / ")[-1]})
            for suite, case in by_test.get(name, []):
                failed_cases += 1
                parts.append(f"{name}: {suite}.{case} failed\n")
                if failed_cases > REPORT_CASES:
                    continue
                for message in gtest_failures(test, logs.parent, suite, case)[:2]:
                    parts.append(indented(message))
            if name in by_test:
                continue
            out = (rec.get("stderr") or "") + "\n" + (rec.get("stdout") or "")
            mark = FAILURE_MARKS.search(out)
            if mark:
                shown = out[out.rfind("\n", 0, mark.start()) + 1:]
            else:
                shown = "\n".join(out.strip().split("\n")[-REPORT_LINES:])
            parts.append(f"{name}: {rec.get('result')} (status {rec.get('returncode')}, "
                         f"{rec.get('duration', 0):.0f} s) without a failed case\n")
            parts.append(indented(shown))
    return "".join(parts)


def main(argv):
    if argv[:1] == ["--gtest-variables"]:
        print("\n".join(gtest_variables(os.environ)))
        return
    if argv[:1] == ["--gtest-reports"]:
        for path in gtest_reports(Path(argv[1]), argv[2:]):
            print(path)
        return
    if argv[:1] == ["--run-again"]:
        for name in run_again(Path(argv[1])):
            print(name)
        return
    logs = Path(argv[0])
    bases = argv[1:] or ["testlog"]
    passed = failed = 0
    later = set()
    ran = {r.get("name", "") for base in bases for r in json_records(logs / f"{base}.json")}
    listed = listed_cases(logs, ran)
    for base in reversed(bases):
        p, f, names = count(logs, base, later, listed)
        passed += p
        failed += f
        later |= names
    sys.stderr.write(failure_report(logs, bases))
    print(passed, failed)


if __name__ == "__main__":
    main(sys.argv[1:])
