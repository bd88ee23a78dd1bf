#!/usr/bin/python3
"""Runs the CTest tests labelled as-nobody again as the unprivileged user "nobody".

Root passes every permission check, so the tests of unreadable or read-only files only show
their point when run by someone else. The build tree may lie below a folder that nobody
cannot enter (a clone in /root), so each test executable is copied to a temporary folder
first and started there with the environment CTest would give it.
"""

import json
import os
import pwd
import grp
import shutil
import subprocess
import sys
import tempfile

TIMEOUT_S = 600


def main():
    build_dir = sys.argv[1]
    if os.geteuid() != 0:
        print("as nobody: not running as root, the normal run already covered these tests")
        return 0
    listing = subprocess.run(["ctest", "-L", "as-nobody", "--show-only=json-v1"], cwd=build_dir,
                             check=True, capture_output=True, text=True)
    tests = json.loads(listing.stdout).get("tests", [])
    if not tests:
        return 0

    nobody = pwd.getpwnam("nobody")
    try:
        group_id = grp.getgrnam("nogroup").gr_gid
    except KeyError:
        group_id = nobody.pw_gid

    failures = []
    work = tempfile.mkdtemp(prefix="ravix-nobody-")
    try:
        os.chmod(work, 0o755)
        for test in tests:
            name = test["name"]
            command = list(test.get("command") or [])
            if not command or not os.path.isfile(command[0]):
                # CTest lists a test whose executable failed to build without a command;
                # the normal run has already reported that failure.
                print(f"as nobody: {name} ... FAILED (no executable)")
                failures.append(name)
                continue
            environment = {"PATH": "/usr/local/bin:/usr/bin:/bin", "TMPDIR": "/tmp"}
            for prop in test.get("properties", []):
                if prop["name"] == "ENVIRONMENT":
                    for entry in prop["value"]:
                        key, _, value = entry.partition("=")
                        if key:
                            environment[key] = value
            executable = os.path.join(work, os.path.basename(command[0]))
            shutil.copy2(command[0], executable)
            os.chmod(executable, 0o755)
            run = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={group_id}", "--clear-groups", "--",
                   executable] + command[1:]
            try:
                result = subprocess.run(run, cwd=work, env=environment, timeout=TIMEOUT_S,
                                        capture_output=True, text=True)
                ok = result.returncode == 0
                output = result.stdout + result.stderr
            except subprocess.TimeoutExpired:
                ok = False
                output = f"timed out after {TIMEOUT_S} s"
            print(f"as nobody: {name} ... {'ok' if ok else 'FAILED'}")
            if not ok:
                print(output)
                failures.append(name)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print("as nobody: failed: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
