#!/usr/bin/env python3
"""Runs the fuzz targets of a fuzz build for a while each and reports what each run did: its
executions per second of CPU time, its peak resident size and its resident size at the end of each
minute, and the largest size its folder reached (log files, the inputs it kept, what libFuzzer keeps
of a failure).

    tests/fuzz/campaign.py BUILD [--seconds S] [--jobs N] [--keep-corpora] [TARGET ...]

Each target (all of BUILD/tests/fuzz_*, or those named) runs S seconds (600 by default) on its seed
corpus in BUILD/fuzz-campaign/<target>/, N at a time (3 by default; the machines are shared). With
--keep-corpora, the seeds and the inputs the run kept that reach code the seeds do not are merged
(libFuzzer's -merge=1) into BUILD/fuzz-campaign/corpora/<target>/, the run's final corpus, which
reached_functions.py --corpora reads; the seed corpora under tests/fuzz/corpus/ stay as committed
(CI runs them: new seeds are chosen by hand or written by make_seeds.py). A run that ends in a
failure is reported, and its folder kept with what libFuzzer wrote of it (crash-*, leak-*,
timeout-*, oom-*)."""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def folder_size(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(root, name)).st_size
            except OSError:
                pass
    return total


def resident_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return None


def run(name, binary, work, seconds, keep):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "corpus"))
    seeds = os.path.join(HERE, "corpus", name)
    largest = [0]
    minutes = []  # the resident size at the end of each minute
    with open(os.path.join(folder, "run.log"), "w") as log:
        process = subprocess.Popen([binary, "-max_total_time=%d" % seconds, "-rss_limit_mb=2048", "-timeout=10",
                                    "-print_final_stats=1", "corpus", seeds], cwd=folder, stdout=log,
                                   stderr=subprocess.STDOUT)
        done = threading.Event()

        def watch():
            start = time.monotonic()
            while not done.wait(5):
                largest[0] = max(largest[0], folder_size(folder))
                if time.monotonic() - start >= 60 * (len(minutes) + 1):
                    minutes.append(resident_mb(process.pid))

        watcher = threading.Thread(target=watch)
        watcher.start()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        done.set()
        watcher.join()
    largest[0] = max(largest[0], folder_size(folder))
    with open(os.path.join(folder, "run.log"), errors="replace") as f:
        text = f.read()
    executions = re.findall(r"stat::number_of_executed_units: (\d+)", text)
    failures = sorted(n for n in os.listdir(folder) if re.match(r"(crash|leak|timeout|oom|slow-unit)-", n))
    result = {
        "name": name,
        "status": process.returncode,
        "executions": int(executions[-1]) if executions else 0,
        "cpu": usage.ru_utime + usage.ru_stime,
        "rss": usage.ru_maxrss / 1024,
        "minutes": [m for m in minutes if m is not None],
        "largest": largest[0] / (1 << 20),
        "failures": failures,
        "dropped leak checks": "disabled leak detection" in text,
    }
    if keep and result["status"] == 0:
        final = os.path.join(work, "corpora", name)
        shutil.rmtree(final, ignore_errors=True)
        os.makedirs(final)
        subprocess.run([binary, "-merge=1", "-rss_limit_mb=2048", "-timeout=10", final, seeds, "corpus"], cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    if result["status"] == 0 and not failures:
        shutil.rmtree(folder, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("targets", nargs="*")
    parser.add_argument("--seconds", type=int, default=600)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--keep-corpora", action="store_true",
                        help="keep each run's final corpus in BUILD/fuzz-campaign/corpora/<target>")
    args = parser.parse_intermixed_args()
    tests = os.path.join(os.path.abspath(args.build), "tests")
    names = args.targets or sorted(n for n in os.listdir(tests) if n.startswith("fuzz_") and
                                   os.path.isfile(os.path.join(tests, n)) and os.access(os.path.join(tests, n), os.X_OK))
    work = os.path.join(os.path.abspath(args.build), "fuzz-campaign")
    print("| Target | Executions | Per CPU-second | Peak resident size | By minute (MB) | Largest folder | Result |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    failed = False
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        runs = [pool.submit(run, n, os.path.join(tests, n), work, args.seconds, args.keep_corpora) for n in names]
        for r in concurrent.futures.as_completed(runs):
            r = r.result()
            bad = r["status"] != 0 or r["failures"] or r["dropped leak checks"]
            failed = failed or bad
            outcome = "ok" if not bad else "exit %d %s%s" % (r["status"], " ".join(r["failures"]),
                                                            " (leak checks dropped)" if r["dropped leak checks"] else "")
            print("| %s | %d | %.0f | %.0f MB | %s | %.1f MB | %s |" % (
                r["name"], r["executions"], r["executions"] / max(r["cpu"], 1e-9), r["rss"],
                " ".join(str(m) for m in r["minutes"]), r["largest"], outcome), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
