"""A stand-in test program that leaves one kind of thing behind.

    stand_in.py KIND BUILD_DIR

clean               writes only in TMPDIR and ends
sleeps              writes only in TMPDIR and runs "sleep" until it is killed
tmp-file            leaves a file in /tmp
var-tmp-file        leaves a file in /var/tmp
shm-file            leaves a file in /dev/shm
home-file           leaves a file in the account's home folder
way-file            leaves a file in the folder that holds the build folder
process             leaves a process running in a session of its own
fails               writes nothing and fails
file-until-its-end  makes a file in /tmp, runs "sleep" and removes the file
                    once that ends: a kill leaves the file
cleans-on-term      makes a file in /tmp, runs "sleep" and removes the file
                    when it is asked to end (SIGTERM)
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
else:
    sys.exit(f"unknown kind {kind}")
