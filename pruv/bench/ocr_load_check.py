#!/usr/bin/env python3
"""Cost of the fallback OCR engine's load check on a first and on a later run.

Runs `pruv classify --offline --compact --text hello` with a models folder
that holds only the fallback engine's two data files: on a first run (the
load check's note removed before it, so the pair is checked in a child
process) and on a later run (the note kept, no check).  Several pruv
executables (for example a build before and after a change) are run
interleaved, RUNS rounds, and each one's median wall time and median
processor time (user + system, the check's children included) are printed.
Not part of CI.

  pruv/bench/ocr_load_check.py [--runs N] [--models DIR] [PRUV ...]
      (default: build/pruv/src/bin/pruv/pruv, the data files of .deps/ocr-models)
"""
import argparse
import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
FILES = ("glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx")
NOTE = "glyphr-load-check.txt"


def run_once(pruv, home, items=("--text", "hello")):
    """Wall and processor seconds of one classify; fails on a bad exit or a missing OCR engine."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    r = subprocess.run([pruv, "classify", "--offline", "--compact", *items],
                       env={**os.environ, "OMBRY_PRUV_HOME": str(home)}, capture_output=True, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0 or "ocr unavailable" in r.stderr:
        sys.exit(f"{pruv} failed ({r.returncode}): {r.stderr}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def make_homes(tmp, n, data):
    """N pruv homes under TMP, each with a models folder of links to the fallback data files in DATA."""
    homes = []
    for i in range(n):
        models = tmp / str(i) / "models"
        models.mkdir(parents=True)
        for f in FILES:
            (models / f).symlink_to((data / f).resolve())
        homes.append(models.parent)
    return homes


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=int(os.environ.get("RUNS", 20)))
    ap.add_argument("--models", type=pathlib.Path, default=ROOT / ".deps" / "ocr-models")
    ap.add_argument("pruv", nargs="*", default=[str(ROOT / "build/pruv/src/bin/pruv/pruv")])
    args = ap.parse_args()

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="pruv-load-check-"))
    try:
        homes = make_homes(tmp, len(args.pruv), args.models)
        times = {(p, mode): [] for p in args.pruv for mode in ("first", "later")}
        for _ in range(args.runs):
            for pruv, home in zip(args.pruv, homes):
                (home / "models" / NOTE).unlink(missing_ok=True)
                times[(pruv, "first")].append(run_once(pruv, home))
                if not (home / "models" / NOTE).exists():
                    sys.exit(f"{pruv} kept no note of the load check")
                times[(pruv, "later")].append(run_once(pruv, home))
        print(f"pruv classify --offline --text hello, fallback OCR data only; {args.runs} interleaved rounds, medians")
        print(f"{'':60} {'wall':>9} {'cpu':>9}")
        for pruv in args.pruv:
            for mode in ("first", "later"):
                t = times[(pruv, mode)]
                wall = statistics.median(w for w, _ in t)
                cpu = statistics.median(c for _, c in t)
                print(f"{pruv[-48:]:48} {mode + ' run':>11} {wall * 1000:6.0f} ms {cpu * 1000:6.0f} ms")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
