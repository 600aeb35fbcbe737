#!/usr/bin/python3
"""Runs test programs of this build the way meson runs them (their command and
environment from meson-info, a session of their own) and ends each of them
in turn: normally, at a time limit (SIGTERM to the group, and SIGKILL to it
when the test has not ended half a second later, as meson does), and killed
outright (its group, or the test process alone). Afterwards no process of the
run may be left, nor any file outside the build folder or at its top, and the
accounts, groups and doas rules of the machine are as they were before it.

    leftovers_check.py BUILD_DIR CASE...

CASE is "TEST END [FILTER [TRIGGER]]", END one of "normal", "time-limit",
"killed", "killed-alone"; the ending comes once a process named TRIGGER runs.

On Linux the check runs in private process and mount namespaces: it is the
first process of its own process namespace, so everything the run leaves
running is its to see and to end, and /tmp, /var/tmp, /dev/shm and the user's
home are empty file systems of its own, so every file left there is the run's
and nobody else's. A source or build folder under one of them is kept where
it is, with the folders on the way to it; these are not counted as left.
/etc stays the machine's own: the check reads it before and after each run,
and never writes there. The system accounts the suite keeps for later runs
(KEPT_ACCOUNTS, named in the README) are not counted.
Where this account may not make such namespaces, the check is skipped and
says so.
"""
import ctypes
from collections import Counter
import fnmatch
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import time

GRACE = 15.0          # for what outlives a run to end what it started
RUN_LIMIT = 300.0     # for one run to reach its trigger or its end


def processes():
    """pid -> (name, state) of every process but this one."""
    found = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index('(') + 1:text.rindex(')')]
        found[int(entry)] = (name, text[text.rindex(')') + 2])
    return found


# The test program itself, which only its Popen object may reap.
running_test = None


def reap():
    """Reaps the orphans that ended: as the namespace's first process this
    one inherits them all."""
    for pid, (_, state) in processes().items():
        if state == 'Z' and pid != running_test:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


def live():
    reap()
    return {pid: name for pid, (name, state) in processes().items() if state != 'Z'}


def wait_for(cond, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if cond():
            return True
        reap()
        time.sleep(0.05)
    return cond()


# The folders kept in the empty file systems, and those on the way to them.
kept = set()
on_the_way = set()


def files_in(roots):
    """What the run left in `roots`: every entry but the kept folders and
    those on the way to them (whose other entries count)."""
    found = []
    folders = list(roots)
    while folders:
        folder = folders.pop()
        for entry in sorted(os.listdir(folder)):
            path = os.path.join(folder, entry)
            if path in on_the_way:
                folders.append(path)
            elif path not in kept:
                found.append(path)
    return sorted(found)


def clear(roots):
    for path in files_in(roots):
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.unlink(path)


MS_BIND = 0x1000
MS_REC = 0x4000


def empty_file_system(root, keep):
    """Mounts an empty file system on `root` that still holds the folders of
    `keep` under it, at their paths, through folders of the same mode and
    owner as the ones they replace."""
    inside = [k for k in keep if k.startswith(root + '/')]
    held = {k: os.open(k, os.O_PATH | os.O_DIRECTORY) for k in inside}
    way = {}
    for k in inside:
        parent = os.path.dirname(k)
        while parent != root:
            way[parent] = os.stat(parent)
            parent = os.path.dirname(parent)
    subprocess.run(['mount', '-t', 'tmpfs', '-o', 'mode=1777', 'leftovers', root], check=True)
    for folder in sorted(way):
        os.mkdir(folder)
        os.chown(folder, way[folder].st_uid, way[folder].st_gid)
        os.chmod(folder, way[folder].st_mode & 0o7777)
    libc = ctypes.CDLL(None, use_errno=True)
    for k, fd in held.items():
        os.makedirs(k, exist_ok=True)
        # The folder the descriptor holds, though its path is now covered.
        if libc.mount(f'/proc/self/fd/{fd}'.encode(), k.encode(), None,
                      MS_BIND | MS_REC, None) != 0:
            err = ctypes.get_errno()
            raise OSError(err, f'cannot keep {k}: {os.strerror(err)}')
        os.close(fd)
    kept.update(inside)
    on_the_way.update(way)


# The account files and doas's rules, compared entry by entry.
ACCOUNT_FILES = ('/etc/passwd', '/etc/group', '/etc/shadow', '/etc/gshadow')
DOAS_RULES = ('/etc/doas.conf', '/usr/local/etc/doas.conf')
# The accounts the display and account tests make once and keep, and their
# groups: locked system accounts that cannot log in.
KEPT_ACCOUNTS = {'zd-test-display', 'zd-run-display', 'zd-test-owner', 'zd-test-main',
                 'zd-test-more'}


# What the other tests of the build, which may run beside the check, add at
# its top: meson's reports of the GoogleTest programs and the screenshots
# kept for a look.
BUILD_OUTPUTS = ('*.xml', 'artefacts', 'zd-settings-screenshot.png')


def etc_state():
    """Each account file's entries (but the kept ones) and each rule file's
    bytes; None for a file that is missing or that this account may not
    read."""
    state = {}
    for path in ACCOUNT_FILES + DOAS_RULES:
        try:
            with open(path, 'rb') as f:
                data = f.read()
        except OSError:
            data = None
        if data is not None and path in ACCOUNT_FILES:
            data = [line for line in data.split(b'\n')
                    if line.split(b':', 1)[0].decode(errors='replace') not in KEPT_ACCOUNTS]
        state[path] = data
    return state


def etc_changes(before, after):
    """What differs, by file: the names of the entries added, removed or
    changed (never their text: shadow holds password hashes)."""
    changes = []
    for path in ACCOUNT_FILES + DOAS_RULES:
        if before[path] == after[path]:
            continue
        name = os.path.basename(path)
        if path in ACCOUNT_FILES and before[path] is not None and after[path] is not None:
            b, a = Counter(before[path]), Counter(after[path])
            names = sorted({e.split(b':', 1)[0].decode(errors='replace')
                            for e in (a - b) + (b - a)})
            name += ' ' + (', '.join(names) if names else '(reordered)')
        changes.append(name)
    return changes


def run_case(test, end, gtest_filter, trigger, roots, build):
    cmd = list(test['cmd'])
    if gtest_filter:
        cmd.append('--gtest_filter=' + gtest_filter)
    env = dict(os.environ)
    env.update(test['env'])
    log = open(os.path.join(test_log_dir, f"{test['name']}-{end}.log"), 'w')
    etc_before = etc_state()
    build_before = set(os.listdir(build))
    child = subprocess.Popen(cmd, env=env, cwd=test.get('workdir') or None,
                             stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    global running_test
    running_test = child.pid
    problems = []
    if end != 'normal':
        if not wait_for(lambda: trigger in live().values() or child.poll() is not None,
                        RUN_LIMIT):
            problems.append(f'no {trigger} within {RUN_LIMIT} s')
        elif child.poll() is not None:
            problems.append(f'ended before any {trigger} ran')
        try:
            if end == 'killed-alone':
                os.kill(child.pid, signal.SIGKILL)
            else:
                os.killpg(child.pid, signal.SIGTERM if end == 'time-limit' else signal.SIGKILL)
            # As meson does: the group is killed only when the test itself
            # has not ended half a second after SIGTERM.
            if end == 'time-limit' and not wait_for(lambda: child.poll() is not None, 0.5):
                os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    try:
        status = child.wait(RUN_LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        status = child.wait()
        problems.append('did not end in time')
    if end == 'normal' and status != 0:
        problems.append(f'failed (exit status {status}): see {log.name}')
    if not wait_for(lambda: not live(), GRACE):
        left = live()
        problems.append('left running: ' + ', '.join(f'{pid} {name}'
                                                     for pid, name in sorted(left.items())))
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_for(lambda: not live(), 5)
    left = files_in(roots)
    if left:
        problems.append('left files: ' + ' '.join(left))
        clear(roots)
    # The run's own files stay in the folders the build gives it (its home,
    # its temporary folder, the logs).
    new_in_build = sorted(n for n in set(os.listdir(build)) - build_before
                          if not any(fnmatch.fnmatch(n, o) for o in BUILD_OUTPUTS))
    if new_in_build:
        problems.append('left in the build folder: ' + ' '.join(new_in_build))
    changed = etc_changes(etc_before, etc_state())
    if changed:
        problems.append('left in /etc: ' + '; '.join(changed))
    return problems


def main():
    global test_log_dir
    build = sys.argv[1]
    with open(os.path.join(build, 'meson-info', 'intro-tests.json')) as f:
        tests = {t['name']: t for t in json.load(f)}
    test_log_dir = os.path.join(build, 'meson-logs', 'leftovers')
    os.makedirs(test_log_dir, exist_ok=True)
    with open(os.path.join(build, 'meson-info', 'meson-info.json')) as f:
        folders = json.load(f)['directories']
    keep = {os.path.realpath(folders['source']), os.path.realpath(build)}
    keep = {k for k in keep if not any(k.startswith(o + '/') for o in keep)}
    # The run's home is in the build folder; the account's own must stay
    # untouched.
    home = os.path.realpath(pwd.getpwuid(os.getuid()).pw_dir)
    roots = [os.path.realpath(r) for r in ('/tmp', '/var/tmp', '/dev/shm')]
    if os.path.isdir(home) and home != '/' and home not in roots:
        roots.append(home)
    roots = [r for r in roots if not any(r == k or r.startswith(k + '/') for k in keep)]
    for root in roots:
        empty_file_system(root, keep)
    failures = 0
    for case in sys.argv[2:]:
        name, end, gtest_filter, trigger = (case.split(' ') + ['', ''])[:4]
        started = time.monotonic()
        problems = run_case(tests[name], end, gtest_filter, trigger, roots, build)
        took = time.monotonic() - started
        print(f"{'FAIL' if problems else 'ok  '} {name} ({end}, {took:.1f} s)")
        for problem in problems:
            print('     ' + problem)
        failures += bool(problems)
    return 1 if failures else 0


if __name__ == '__main__':
    if os.environ.get('ZD_LEFTOVERS_INSIDE') != '1':
        if not sys.platform.startswith('linux') or shutil.which('unshare') is None:
            print('no process and mount namespaces here: skipped')
            sys.exit(77)
        tried = subprocess.run(['unshare', '--mount', '--propagation', 'private', '--pid',
                                '--fork', '--mount-proc', 'true'],
                               capture_output=True, text=True)
        if tried.returncode != 0:
            why = tried.stderr.strip().splitlines()[-1:] or [f'exit status {tried.returncode}']
            print(f'this account may not make process and mount namespaces ({why[0]}): skipped')
            sys.exit(77)
        tmp = os.path.realpath(os.environ.get('TMPDIR', '/tmp'))
        if not tmp.startswith(os.path.realpath(sys.argv[1]) + '/'):
            print('the build folder is closed to other users, so test temporaries go to /tmp: skipped')
            sys.exit(77)
        env = dict(os.environ, ZD_LEFTOVERS_INSIDE='1')
        sys.exit(subprocess.call(['unshare', '--mount', '--propagation', 'private', '--pid',
                                  '--fork', '--mount-proc', sys.executable] + sys.argv,
                                 env=env))
    sys.exit(main())
