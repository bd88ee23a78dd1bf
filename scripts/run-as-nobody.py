#!/usr/bin/python3
"""Runs the CTest tests labelled as-nobody again as the unprivileged user "nobody".

Root passes every permission check, so the tests of unreadable or read-only files only show
their point when run by someone else. The build tree may lie below a folder that nobody
cannot enter (a clone in /root), so each test executable is copied to a temporary folder
first and started there with the environment CTest would give it.
"""

import concurrent.futures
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
    # The fixtures these tests need (certificates and the like) were set up by the normal run;
    # run again as nobody they could not replace what root made.
    tests = [test for test in json.loads(listing.stdout).get("tests", [])
             if not any(prop.get("name") in ("FIXTURES_SETUP", "FIXTURES_CLEANUP")
                        for prop in test.get("properties", []))]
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
        # Most of these tests wait on files and timers rather than compute: they run side by
        # side, one a core; those that hold a CTest resource lock or run alone there take
        # turns afterwards.
        shared = [test for test in tests if not needs_turn(test)]
        alone = [test for test in tests if needs_turn(test)]
        workers = max(1, len(os.sched_getaffinity(0)))
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            results = list(pool.map(lambda test: run_test(test, work, nobody.pw_uid, group_id), shared))
        results += [run_test(test, work, nobody.pw_uid, group_id) for test in alone]
        for name, ok, output in results:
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


def needs_turn(test):
    names = {prop["name"] for prop in test.get("properties", [])}
    return bool(names & {"RESOURCE_LOCK", "RUN_SERIAL"})


def run_test(test, work, user_id, group_id):
    """Runs one test as the given user; returns its name, whether it passed, and its output."""
    name = test["name"]
    command = list(test.get("command") or [])
    if not command or not os.path.isfile(command[0]):
        # CTest lists a test whose executable failed to build without a command; the normal
        # run has already reported that failure.
        return name, False, "no executable"
    environment = {"PATH": "/usr/local/bin:/usr/bin:/bin", "TMPDIR": "/tmp"}
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            for entry in prop["value"]:
                key, _, value = entry.partition("=")
                if key:
                    environment[key] = value
    # A folder of its own: two tests may run the same executable, and a copy cannot be
    # written while the other runs it.
    folder = tempfile.mkdtemp(prefix=name + "-", dir=work)
    os.chmod(folder, 0o755)
    executable = os.path.join(folder, os.path.basename(command[0]))
    shutil.copy2(command[0], executable)
    os.chmod(executable, 0o755)
    # The test certificates live in the build tree too: they go with the executable.
    certificates = environment.get("RAVIX_TEST_CERTIFICATE_DIR")
    if certificates and os.path.isdir(certificates):
        copied = os.path.join(folder, "certificates")
        shutil.copytree(certificates, copied)
        for root, folders, files in os.walk(copied):
            os.chmod(root, 0o755)
            for file_name in files:
                os.chmod(os.path.join(root, file_name), 0o644)
        environment["RAVIX_TEST_CERTIFICATE_DIR"] = copied
    run = ["setpriv", f"--reuid={user_id}", f"--regid={group_id}", "--clear-groups", "--",
           executable] + command[1:]
    try:
        result = subprocess.run(run, cwd=folder, env=environment, timeout=TIMEOUT_S,
                                capture_output=True, text=True)
        return name, result.returncode == 0, result.stdout + result.stderr
    except subprocess.TimeoutExpired:
        return name, False, f"timed out after {TIMEOUT_S} s"


if __name__ == "__main__":
    sys.exit(main())
