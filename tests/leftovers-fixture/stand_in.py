"""A stand-in test program that leaves one kind of thing behind.

    stand_in.py KIND BUILD_DIR

clean               writes only in TMPDIR and ends
sleeps              writes only in TMPDIR and runs "sleep" until it is killed
tmp-file            leaves a file in /tmp
var-tmp-file        leaves a file in /var/tmp
shm-file            leaves a file in /dev/shm
home-file           leaves a file in the account's home folder
way-file            leaves a file in the folder that holds the build folder
build-file          leaves a file at the top of the build folder
process             leaves a process running in a session of its own
fails               writes nothing and fails
file-until-its-end  makes a file in /tmp, runs "sleep" and removes the file
                    once that ends: a kill leaves the file
cleans-on-term      makes a file in /tmp, runs "sleep" and removes the file
                    when it is asked to end (SIGTERM)
account             leaves an account, its group and a doas rule for it in /etc
kept-account        adds one of the accounts the suite keeps to /etc

The last two write /etc only where it is a private layer (tests/support/
private-etc) and fail elsewhere.
"""
import os
import pwd
import signal
import subprocess
import sys
import tempfile

kind = sys.argv[1]
name = f"zd-leftover-{kind}"
if kind == "clean":
    with tempfile.NamedTemporaryFile(prefix=name, delete=False) as f:
        f.write(b"in the build folder\n")
elif kind == "sleeps":
    with tempfile.NamedTemporaryFile(prefix=name, delete=False) as f:
        subprocess.run(["sleep", "300"])
elif kind == "tmp-file":
    open(os.path.join("/tmp", name), "w").close()
elif kind == "shm-file":
    open(os.path.join("/dev/shm", name), "w").close()
elif kind == "home-file":
    open(os.path.join(pwd.getpwuid(os.getuid()).pw_dir, name), "w").close()
elif kind == "process":
    subprocess.Popen(["sleep", "300"], start_new_session=True,
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
elif kind == "var-tmp-file":
    open(os.path.join("/var/tmp", name), "w").close()
elif kind == "way-file":
    open(os.path.join(os.path.dirname(sys.argv[2]), name), "w").close()
elif kind == "build-file":
    open(os.path.join(sys.argv[2], name), "w").close()
elif kind == "fails":
    sys.exit(1)
elif kind == "cleans-on-term":
    path = os.path.join("/tmp", name)
    open(path, "w").close()

    def end(*_):
        os.unlink(path)
        sys.exit(143)
    signal.signal(signal.SIGTERM, end)
    subprocess.run(["sleep", "300"])
elif kind == "file-until-its-end":
    path = os.path.join("/tmp", name)
    open(path, "w").close()
    subprocess.run(["sleep", "2"])
    os.unlink(path)
elif kind in ("account", "kept-account"):
    with open("/proc/self/mountinfo") as f:
        private = any(line.split()[4] == "/etc" and " - overlay zd-private-etc " in line
                      for line in f)
    if not private:
        sys.exit("/etc is the machine's own: not changed")
    user = "zd-leftover-account" if kind == "account" else "zd-test-display"
    entries = {"/etc/passwd": f"{user}:x:47999:47999::/nonexistent:/usr/sbin/nologin",
               "/etc/group": f"{user}:x:47999:",
               "/etc/shadow": f"{user}:!:20000:0:99999:7:::",
               "/etc/gshadow": f"{user}:!::"}
    if kind == "account":
        entries["/etc/doas.conf"] = f"permit {user} cmd /bin/true"
    for path, line in entries.items():
        with open(path, "a") as f:
            f.write(line + "\n")
else:
    sys.exit(f"unknown kind {kind}")
