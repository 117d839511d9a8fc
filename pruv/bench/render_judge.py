#!/usr/bin/env python3
"""The token benchmark's unseen set judged through the pruv program itself.

pruv_bench_ocr_tokens --unseen --render DIR writes the set's images and
DIR/cases.tsv; this runs `pruv classify --offline --compact` on them, the
OCR models in a home of its own (the fallback engine's alone, or with
--ppocr the default engine's too), and prints the share of secrets masked
by kind, setting and face, and the ordinary images with a secret.  A secret
is masked when its record has a SECRET entity and no six characters in a
row of its value (no "_", "-" or "." among them) stand anywhere in the
record; an ordinary image is flagged when its record has a SECRET entity.

  render_judge.py DIR PRUV [--ppocr] [--models D] [--jobs N] [--misses]
"""
import argparse
import collections
import json
import os
import pathlib
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = pathlib.Path(__file__).resolve().parent
FALLBACK = ["glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"]
PPOCR = ["ppocrv6-det.onnx", "ppocrv6-rec.onnx", "ppocrv6-keys.txt"]


def leaks(values, record_text):
    for v in values:
        for i in range(len(v) - 5):
            run = v[i:i + 6]
            if not any(c in run for c in "_-.") and run in record_text:
                return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("pruv")
    ap.add_argument("--ppocr", action="store_true")
    ap.add_argument("--models", default=str(HERE.parent.parent / ".deps" / "ocr-models"))
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--misses", action="store_true")
    a = ap.parse_args()

    d = pathlib.Path(a.dir)
    cases = [line.rstrip("\n").split("\t") for line in open(d / "cases.tsv") if line.strip()]
    home = tempfile.mkdtemp(prefix="render-judge-")
    models = pathlib.Path(home) / "models"
    models.mkdir()
    for f in FALLBACK + (PPOCR if a.ppocr else []):
        os.symlink(pathlib.Path(a.models) / f, models / f)
    env = dict(os.environ, OMBRY_PRUV_HOME=home)

    def run(chunk):
        out = subprocess.run([a.pruv, "classify", "--offline", "--compact"] + [str(d / c[0]) for c in chunk],
                             env=env, capture_output=True, text=True, check=False)
        records = [json.loads(l) for l in out.stdout.splitlines() if l.strip()]
        if len(records) != len(chunk):
            sys.exit(f"{len(records)} records for {len(chunk)} images: {out.stderr[-400:]}")
        return records

    chunks = [cases[i:i + 20] for i in range(0, len(cases), 20)]
    with ThreadPoolExecutor(a.jobs) as pool:
        records = [r for rs in pool.map(run, chunks) for r in rs]

    rows = collections.defaultdict(lambda: [0, 0, 0])  # row -> [hits, all, secret entities]
    for (name, face, kind, setting, values), r in zip(cases, records):
        secrets = sum(1 for e in r.get("entities") or [] if e.get("type") == "SECRET")
        if kind == "-":
            flagged = secrets > 0
            keys = ["ordinary", "ordinary " + setting]
            hit = flagged
        else:
            hit = secrets > 0 and not leaks(values.split(" "), json.dumps(r, ensure_ascii=False))
            keys = ["secrets", "kind " + kind, "setting " + setting, "face " + face]
        for k in keys:
            rows[k][0] += 1 if hit else 0
            rows[k][1] += 1
            rows[k][2] += secrets
        if a.misses and (hit if kind == "-" else not hit):
            text = (r.get("extracted_text") or "").replace("\n", "|")
            print(f"{'false' if kind == '-' else 'miss'} {kind} {face} {setting} {name}: {text}", file=sys.stderr)

    engine = "default (PP-OCR)" if a.ppocr else "fallback"
    print(f"{engine} engine, {a.pruv}: {len(cases)} images of {d}")
    for k in sorted(rows):
        h, n, e = rows[k]
        if k.startswith("ordinary"):
            print(f"  {k:30s} {h:4d} / {n:<4d} images with a secret, {e} secret entities")
        else:
            print(f"  {k:30s} {h:4d} / {n:<4d} {100.0 * h / max(1, n):6.1f} % masked")


if __name__ == "__main__":
    main()
