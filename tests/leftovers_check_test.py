"""tests/leftovers_check.py on stand-in test programs (tests/leftovers-fixture)
that leave a file in /tmp, /var/tmp, /dev/shm, the account's home, a folder
on the way to the build folder (which is in /var/tmp) or the build folder's
top, leave a process running, fail, leave a file when they are killed with
their group or alone, or leave an account, its group and a doas rule: each
is named, and one that leaves nothing passes, however it ends (at a time
limit too, where it may clean up before it is killed), as does one that adds
an account the suite keeps. The check runs with a private /etc
(tests/support/private-etc), so that what the stand-ins add there never
reaches the machine's."""
import os
import pwd
import subprocess
import tempfile
import unittest
from pathlib import Path

TESTS = Path(os.environ.get("ZD_TESTS_DIR", Path(__file__).resolve().parent))
CHECK = TESTS / "leftovers_check.py"
PRIVATE_ETC = TESTS / "support" / "private-etc"

# Case: what the check must say of it (None: that it passed).
CASES = {
    "clean normal": None,
    "sleeps killed  sleep": None,
    "cleans-on-term time-limit  sleep": None,
    "tmp-file normal": "left files: /tmp/zd-leftover-tmp-file",
    "var-tmp-file normal": "left files: /var/tmp/zd-leftover-var-tmp-file",
    "shm-file normal": "left files: /dev/shm/zd-leftover-shm-file",
    "home-file normal": "left files: {home}/zd-leftover-home-file",
    "way-file normal": "left files: {way}/zd-leftover-way-file",
    "build-file normal": "left in the build folder: zd-leftover-build-file",
    "process normal": r"left running: \d+ sleep",
    "fails normal": r"failed \(exit status 1\): see .*/fails-normal\.log",
    "file-until-its-end killed  sleep": "left files: /tmp/zd-leftover-file-until-its-end",
    "file-until-its-end killed-alone  sleep": "left files: /tmp/zd-leftover-file-until-its-end",
    "account normal": "left in /etc: passwd zd-leftover-account; group zd-leftover-account; "
                      "shadow zd-leftover-account; gshadow zd-leftover-account; doas.conf",
    "kept-account normal": None,
}


class LeftoversCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The build folder is kept in the empty /var/tmp the check makes,
        # with the folders on the way to it.
        cls.tmp = tempfile.TemporaryDirectory(prefix="zd-leftovers-", dir="/var/tmp")
        cls.way = os.path.realpath(cls.tmp.name)
        build = Path(cls.way) / "build"
        setup = subprocess.run(["meson", "setup", str(build), str(TESTS / "leftovers-fixture")],
                               capture_output=True, text=True)
        if setup.returncode != 0:
            raise RuntimeError("meson setup failed:\n" + setup.stdout + setup.stderr)
        # The check wants the run's temporary files in the build folder.
        tmp = build / "tmp"
        tmp.mkdir()
        env = dict(os.environ, TMPDIR=str(tmp))
        env.pop("ZD_LEFTOVERS_INSIDE", None)
        cls.private_etc = subprocess.run([str(PRIVATE_ETC), "true"], capture_output=True, text=True)
        if cls.private_etc.returncode != 0:
            return
        cls.result = subprocess.run([str(PRIVATE_ETC), "/usr/bin/python3", str(CHECK), str(build)]
                                    + list(CASES), capture_output=True, text=True, env=env,
                                    timeout=240)
        cls.home = os.path.realpath(pwd.getpwuid(os.getuid()).pw_dir)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def report(self):
        return f"status {self.result.returncode}\nstdout:\n{self.result.stdout}\nstderr:\n{self.result.stderr[-4000:]}"

    def verdicts(self):
        """Each case's line and the problem lines under it, in order."""
        found = []
        for line in self.result.stdout.splitlines():
            if line.startswith(("ok  ", "FAIL")):
                found.append([line])
            elif line.startswith("     ") and found:
                found[-1].append(line.strip())
        return found

    def test_each_leftover_is_named_and_a_clean_run_passes(self):
        if self.private_etc.returncode != 0:
            self.skipTest("no private /etc for the stand-ins: "
                          + (self.private_etc.stderr.strip() or "private-etc failed"))
        if self.result.returncode == 77:
            self.skipTest(self.result.stdout.strip())
        verdicts = self.verdicts()
        self.assertEqual(len(verdicts), len(CASES), self.report())
        for (case, expected), (line, *problems) in zip(CASES.items(), verdicts):
            with self.subTest(case=case):
                name, end = case.split(" ")[:2]
                self.assertIn(f" {name} ({end}, ", line, self.report())
                if expected is None:
                    self.assertTrue(line.startswith("ok  "), self.report())
                    self.assertEqual(problems, [], self.report())
                else:
                    self.assertTrue(line.startswith("FAIL"), self.report())
                    self.assertEqual(len(problems), 1, self.report())
                    self.assertRegex(problems[0], "^" + expected.format(home=self.home, way=self.way) + "$",
                                     self.report())
        self.assertEqual(self.result.returncode, 1, self.report())


if __name__ == "__main__":
    unittest.main(verbosity=2)
