#!/usr/bin/python3
"""Runs test programs of this build the way meson runs them (their command and
environment from meson-info, a session of their own) and ends each of them
in turn: normally, at a time limit (SIGTERM to the group, and SIGKILL to it
when the test has not ended half a second later, as meson does), and killed
outright (its group, or the test process alone). Afterwards no process of the
run may be left, nor any file outside the build folder.

    leftovers_check.py BUILD_DIR CASE...

CASE is "TEST END [FILTER [TRIGGER]]", END one of "normal", "time-limit",
"killed", "killed-alone"; the ending comes once a process named TRIGGER runs.

On Linux the check runs in private process and mount namespaces: it is the
first process of its own process namespace, so everything the run leaves
running is its to see and to end, and /tmp, /var/tmp, /dev/shm and the user's
home are empty file systems of its own, so every file left there is the run's
and nobody else's.
"""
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


def files_in(roots):
    found = []
    for root in roots:
        for entry in sorted(os.listdir(root)):
            found.append(os.path.join(root, entry))
    return found


def clear(roots):
    for root in roots:
        for entry in os.listdir(root):
            path = os.path.join(root, entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                os.unlink(path)


def run_case(test, end, gtest_filter, trigger, roots):
    cmd = list(test['cmd'])
    if gtest_filter:
        cmd.append('--gtest_filter=' + gtest_filter)
    env = dict(os.environ)
    env.update(test['env'])
    log = open(os.path.join(test_log_dir, f"{test['name']}-{end}.log"), 'w')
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
    return problems


def main():
    global test_log_dir
    build = sys.argv[1]
    with open(os.path.join(build, 'meson-info', 'intro-tests.json')) as f:
        tests = {t['name']: t for t in json.load(f)}
    test_log_dir = os.path.join(build, 'meson-logs', 'leftovers')
    os.makedirs(test_log_dir, exist_ok=True)
    home = pwd.getpwuid(os.getuid()).pw_dir
    roots = ['/tmp', '/var/tmp', '/dev/shm']
    # The run's home is in the build folder; the account's own must stay
    # untouched, unless the build folder is in it.
    if os.path.isdir(home) and not os.path.realpath(build).startswith(os.path.realpath(home) + '/'):
        roots.append(home)
    for root in roots:
        subprocess.run(['mount', '-t', 'tmpfs', '-o', 'mode=1777', 'leftovers', root],
                       check=True)
    failures = 0
    for case in sys.argv[2:]:
        name, end, gtest_filter, trigger = (case.split(' ') + ['', ''])[:4]
        started = time.monotonic()
        problems = run_case(tests[name], end, gtest_filter, trigger, roots)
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
        tmp = os.path.realpath(os.environ.get('TMPDIR', '/tmp'))
        if not tmp.startswith(os.path.realpath(sys.argv[1]) + '/'):
            print('the build folder is closed to other users, so test temporaries go to /tmp: skipped')
            sys.exit(77)
        env = dict(os.environ, ZD_LEFTOVERS_INSIDE='1')
        sys.exit(subprocess.call(['unshare', '--mount', '--propagation', 'private', '--pid',
                                  '--fork', '--mount-proc', sys.executable] + sys.argv,
                                 env=env))
    sys.exit(main())
