#!/usr/bin/env python3
"""Cost per image of reading a batch of images with the fallback OCR engine.

Runs `pruv classify --offline --compact IMAGE...` with a models folder that
holds only the fallback engine's two data files (and the load check's note,
made by a first run, so that no run checks the pair), once with the images
and once with the text "hello" alone: the difference, divided by the number
of images, is the cost per image.  Several pruv executables (for example a
build before and after a change) are run interleaved, RUNS rounds, and each
one's median wall time and median processor time (user + system, its child
processes included) per image are printed, with the ratio to the first.
Not part of CI.

  pruv/bench/ocr_batch.py [--runs N] [--copies K] [--image PNG]... [--dir DIR] [PRUV ...]
      (default: the two receipts of tests/fixtures/ocr, 10 copies each, and
      build/pruv/src/bin/pruv/pruv; --dir: every PNG in DIR, for example
      the small or the large pages that
      `pruv_bench_ocr_isolation --write-pages DIR` writes)
"""
import argparse
import os
import pathlib
import shutil
import statistics
import tempfile

from ocr_load_check import ROOT, make_homes, run_once


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=int(os.environ.get("RUNS", 5)))
    ap.add_argument("--copies", type=int, help="copies of each image (default 10, with --dir 1)")
    ap.add_argument("--image", action="append", type=pathlib.Path)
    ap.add_argument("--dir", type=pathlib.Path)
    ap.add_argument("--models", type=pathlib.Path, default=ROOT / ".deps" / "ocr-models")
    ap.add_argument("pruv", nargs="*", default=[str(ROOT / "build/pruv/src/bin/pruv/pruv")])
    args = ap.parse_args()
    images = args.image or [ROOT / "pruv/tests/fixtures/ocr/receipt.png", ROOT / "pruv/tests/fixtures/ocr/receipt3.png"]
    if args.dir:
        images = sorted(args.dir.glob("*.png"))
    batch = [str(p) for p in images] * (args.copies or (1 if args.dir else 10))

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="pruv-ocr-batch-"))
    try:
        homes = make_homes(tmp, len(args.pruv), args.models)
        for pruv, home in zip(args.pruv, homes):
            run_once(pruv, home)  # the load check, once
        per_image = {p: ([], []) for p in args.pruv}
        for _ in range(args.runs):
            for pruv, home in zip(args.pruv, homes):
                wall, cpu = run_once(pruv, home, batch)
                wall0, cpu0 = run_once(pruv, home)
                per_image[pruv][0].append((wall - wall0) / len(batch))
                per_image[pruv][1].append((cpu - cpu0) / len(batch))
        first = None
        print(f"{len(batch)} images, {args.runs} rounds; per image, median:")
        for pruv in args.pruv:
            wall = statistics.median(per_image[pruv][0])
            cpu = statistics.median(per_image[pruv][1])
            first = first or (wall, cpu)
            print(f"  {pruv}: wall {wall * 1000:.0f} ms ({wall / first[0]:.2f}x), "
                  f"processor {cpu * 1000:.0f} ms ({cpu / first[1]:.2f}x)")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
