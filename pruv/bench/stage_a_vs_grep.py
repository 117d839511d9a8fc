#!/usr/bin/env python3
"""End-to-end speed and peak memory of `pruv classify --no-ml` on generated
mixed corpora (prose, logs, code, JSON, CSV with planted secrets and personal
data), against `grep -P` doing the same work on the redaction patterns.

Usage: pruv/bench/stage_a_vs_grep.py [--pruv PATH] [--before PATH] [--rounds N]
                                     [--sizes 1,16] [--keep DIR] [--adversarial]

The peer.  What redaction depends on is the secret scan: the 13 secret rule
patterns, the assignment pattern and the closing line of a PEM block (15
patterns), each searched over the whole text for its successive
non-overlapping matches.  grep gets exactly that: one `grep -P -o -b` per
pattern (this grep takes one -P pattern at a time), the assignment pattern
with \K before its value group so that grep prints the value.  grep reads
line by line where pruv sees one text; no match of the corpus spans lines
(the check below would tell), and with -z, the whole file as one line,
this grep takes time growing with the matches times the text, ten times as
long at 16 MiB.  The
outputs are checked before anything is timed: grep's matches, put through
the secret scan's own filters (entropy, assignment values, PEM blocks), must
give exactly the spans of pruv's SECRET entities.  pruv does far more than
grep (every Stage A pattern, personal data, formats, the record): the ratio
says what the whole classification costs against the redaction patterns
alone.

Timing: both sides run as whole processes with their output read and
dropped, interleaved round by round, the side that goes first alternating;
each figure is the median wall time over the rounds (MB/s = corpus bytes /
time, 1 MB = 10^6 bytes); grep's time is the sum of its 15 runs.  pruv runs
with its default (pretty) output and with --compact.

Memory: the peak resident set of each pruv run as /usr/bin/time -f %M reports
it (a small parent, so that nothing of this script's size is counted), and
the same less that of pruv on a tiny file, per corpus byte.

--adversarial: also time pruv on 1 MB of "eyJ-" repeated with a "." after it
(every "eyJ" could start a JSON web token running on to the dot) against
1 MB of generated prose, interleaved, and print the ratio of the medians.

--before: another pruv build (say, of an earlier commit), run in the same
rounds and reported on lines of its own.  Not part of the test suite.
"""

import argparse
import collections
import json
import math
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "..", "src")
PATTERNS_CC = os.path.join(SRC, "stage_a", "text", "patterns.cc")

# ----------------------------------------------------------------- patterns


def stage_a_patterns():
    """(name, source form) of every named pattern in the Stage A pattern file;
    a pattern's pruned engine form (the one holding (*SKIP)) is left out."""
    with open(PATTERNS_CC, encoding="utf-8") as f:
        src = f.read()
    out = []
    for m in re.finditer(r'LazyRegex (\w+)\{\s*R"re\((.*?)\)re"', src, re.S):
        out.append((m.group(1), m.group(2)))
    return out


# The secret rules in the order detect_secrets runs them.
RULE_ORDER = [
    "AWS_ACCESS_KEY_PATTERN", "GITHUB_TOKEN_PATTERN", "GITLAB_PAT_PATTERN", "SLACK_TOKEN_PATTERN",
    "STRIPE_KEY_PATTERN", "GOOGLE_API_KEY_PATTERN", "ANTHROPIC_KEY_PATTERN", "OPENAI_KEY_PATTERN",
    "NPM_TOKEN_PATTERN", "SENDGRID_KEY_PATTERN", "TWILIO_KEY_PATTERN", "JWT_PATTERN", "PRIVATE_KEY_PEM_PATTERN",
]
# What redaction depends on: the secret rules, the assignment pattern and the
# PEM closing line, each run by detect_secrets over the whole text.
REDACTION_NAMES = set(RULE_ORDER) | {"ASSIGNED_SECRET_PATTERN", "PRIVATE_KEY_PEM_END_PATTERN"}
# The assignment pattern's value group, which grep prints when \K stands
# before it.
ASSIGNED_VALUE = r"([A-Za-z0-9+/=_.\-]{12,128})"


def grep_commands(named):
    """One grep per redaction pattern, by name."""
    cmds = {}
    for name, p in named:
        if name not in REDACTION_NAMES:
            continue
        if name == "ASSIGNED_SECRET_PATTERN":
            if not p.endswith(ASSIGNED_VALUE):
                sys.exit("the assignment pattern no longer ends with its value group: " + p)
            p = p[:-len(ASSIGNED_VALUE)] + r"\K" + ASSIGNED_VALUE
        cmds[name] = ["grep", "-P", "-o", "-b", "-e", p]
    missing = REDACTION_NAMES - set(cmds)
    if missing:
        sys.exit("patterns not found in the sources: " + ", ".join(sorted(missing)))
    return cmds


def grep_spans(cmd, path, env):
    """Byte spans of grep's matches (each printed as offset:match on a line)."""
    out = subprocess.run(cmd + [path], stdout=subprocess.PIPE, env=env, check=False).stdout
    spans = []
    for rec in out.split(b"\n"):
        if not rec:
            continue
        off, _, text = rec.partition(b":")
        spans.append((int(off), int(off) + len(text)))
    return spans


def entropy(b):
    if not b:
        return 0.0
    n = len(b)
    return -sum(c / n * math.log2(c / n) for c in collections.Counter(b).values())


VALUE_CHARS = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=_.-")


def secret_spans(data, found):
    """The spans the secret scan reports, from each pattern's matches: the
    rules (JWTs below an entropy of 3.0 dropped, PEM blocks extended to their
    closing line), then the assignment values (an ASCII letter and digit, an
    entropy above 3.3, not inside an earlier hit, run on to the end of their
    value characters)."""
    hits = []
    for name in RULE_ORDER:
        spans = found[name]
        if name == "PRIVATE_KEY_PEM_PATTERN":
            ends = found["PRIVATE_KEY_PEM_END_PATTERN"]
            out = []
            for i, (s, e) in enumerate(spans):
                nxt = next((x for x in ends if x[0] >= e), None)
                if nxt and not (i + 1 < len(spans) and spans[i + 1][0] < nxt[0]):
                    e = nxt[1]
                out.append((s, e))
            spans = out
        if name == "JWT_PATTERN":
            spans = [(s, e) for s, e in spans if entropy(data[s:e]) >= 3.0]
        hits.extend(spans)
    rules = sorted(hits)
    assigned_end = 0
    for s, e in found["ASSIGNED_SECRET_PATTERN"]:
        v = data[s:e]
        if not (any(48 <= c <= 57 for c in v) and any(65 <= (c & ~32) <= 90 for c in v)):
            continue
        if not entropy(v) > 3.3:
            continue
        if any(a <= s < b for a, b in rules) or assigned_end > s:
            continue
        while e < len(data) and data[e] in VALUE_CHARS:
            e += 1
        hits.append((s, e))
        assigned_end = max(assigned_end, e)
    return sorted(hits)


def check_outputs(pruv, path, cmds, env):
    """grep's matches, through the secret scan's filters, must be the spans
    of pruv's SECRET entities."""
    with open(path, "rb") as f:
        data = f.read()
    found = {name: grep_spans(cmd, path, env) for name, cmd in cmds.items()}
    want = secret_spans(data, found)
    rec = json.loads(subprocess.run([pruv, "classify", "--no-ml", "--compact", path], stdout=subprocess.PIPE,
                                    check=True).stdout)
    got = sorted(tuple(e["span"]) for e in rec["entities"] if e["type"] == "SECRET")
    if got != want:
        extra = sorted(set(got) - set(want))[:5]
        lost = sorted(set(want) - set(got))[:5]
        sys.exit("pruv and grep disagree: %d SECRET spans against %d from grep (only pruv: %s; only grep: %s)" % (
            len(got), len(want), extra, lost))
    return len(want), sum(len(v) for v in found.values())


# ------------------------------------------------------------------- corpus

WORDS = ("the of and to in is was for on that with as by at from this be are have it not "
         "report meeting budget quarter review customer invoice shipment server backup "
         "network release schedule project summary décision naïve café résumé über straße "
         "東京 données").split()


def rand_token(rng, alphabet, n):
    return "".join(rng.choice(alphabet) for _ in range(n))


AZ = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
AZ09 = AZ + "0123456789"
ALNUM = AZ09 + "abcdefghijklmnopqrstuvwxyz"
B64URL = ALNUM + "_-"


def luhn_complete(digits):
    total = 0
    for i, d in enumerate(reversed(digits)):
        v = int(d)
        if i % 2 == 0:
            v *= 2
            if v > 9:
                v -= 9
        total += v
    return digits + str((10 - total % 10) % 10)


def secret(rng):
    k = rng.randrange(9)
    if k == 0:
        return "AKIA" + rand_token(rng, AZ09, 16)
    if k == 1:
        return "ghp_" + rand_token(rng, ALNUM, 36)
    if k == 2:
        return "xoxb-" + rand_token(rng, ALNUM, 24)
    if k == 3:
        return "sk_live_" + rand_token(rng, ALNUM, 24)
    if k == 4:
        return "AIza" + rand_token(rng, B64URL, 35)
    if k == 5:
        return "eyJhbGciOiJIUzI1NiJ9." + rand_token(rng, B64URL, 30) + "." + rand_token(rng, B64URL, 40)
    if k == 6:
        return "glpat-" + rand_token(rng, B64URL, 20)
    if k == 7:
        return "npm_" + rand_token(rng, ALNUM, 36)
    return "SG." + rand_token(rng, B64URL, 22) + "." + rand_token(rng, B64URL, 43)


def prose(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randrange(12, 40))]
    s = " ".join(words).capitalize() + "."
    r = rng.random()
    if r < 0.10:
        s += " Mail %s.%s@example.com or call +1 (555) %03d-%04d." % (
            rng.choice(WORDS[:20]), rng.choice(WORDS[:20]), rng.randrange(1000), rng.randrange(10000))
    elif r < 0.14:
        s += " See https://example.org/%s?id=%d for details." % (rng.choice(WORDS[:20]), rng.randrange(9999))
    elif r < 0.16:
        s += " Card " + " ".join(luhn_complete("4111" + "".join(rng.choice("0123456789") for _ in range(11)))[i:i + 4]
                                  for i in range(0, 16, 4)) + " on file."
    elif r < 0.17:
        s += " Transfer to IBAN DE89 3704 0044 0532 0130 00, ssn %03d-%02d-%04d." % (
            rng.randrange(100, 900), rng.randrange(10, 99), rng.randrange(1000, 9999))
    return s + "\n"


def log_line(rng):
    lvl = rng.choice(["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"])
    s = "2024-%02d-%02d %02d:%02d:%02d %s [%s] %s from 10.%d.%d.%d" % (
        rng.randrange(1, 13), rng.randrange(1, 29), rng.randrange(24), rng.randrange(60), rng.randrange(60),
        lvl, rng.choice(["api", "db", "auth", "worker"]), " ".join(rng.choice(WORDS) for _ in range(6)),
        rng.randrange(256), rng.randrange(256), rng.randrange(256))
    if rng.random() < 0.05:
        s += " token=" + secret(rng)
    return s + "\n"


def code_block(rng):
    name = rng.choice(WORDS[:20]) + "_" + str(rng.randrange(100))
    k = rng.randrange(3)
    if k == 0:
        body = ("def %s(self, items):\n    total = 0\n    for x in items:\n        if x != None:\n"
                "            total += x\n    return total\n\n" % name)
    elif k == 1:
        body = ("fn %s(v: &mut Vec<i32>) -> Option<i32> {\n    let mut best = None;\n"
                "    for x in v.iter() { best = Some(*x); }\n    best\n}\n\n" % name)
    else:
        body = ("const %s = (a, b) => {\n  console.log(a === b);\n  return a + b;\n};\n\n" % name)
    if rng.random() < 0.15:
        body += 'API_KEY = "%s"\n' % rand_token(rng, ALNUM, 32)
    return body


def json_line(rng):
    return '{"id": %d, "user": "%s", "email": "%s@example.net", "amount": %d.%02d, "ok": %s}\n' % (
        rng.randrange(10 ** 6), rng.choice(WORDS[:20]), rng.choice(WORDS[:20]), rng.randrange(1000),
        rng.randrange(100), rng.choice(["true", "false"]))


def csv_block(rng):
    rows = ["id,name,city,amount,date\n"]
    for _ in range(rng.randrange(5, 15)):
        rows.append("%d,%s,%s,%d.%02d,2023-%02d-%02d\n" % (
            rng.randrange(10 ** 5), rng.choice(WORDS[:20]), rng.choice(["Berlin", "Paris", "Osaka", "Lima"]),
            rng.randrange(1000), rng.randrange(100), rng.randrange(1, 13), rng.randrange(1, 29)))
    return "".join(rows) + "\n"


def pem_block(rng):
    lines = [rand_token(rng, ALNUM + "+/", 64) for _ in range(6)]
    return "-----BEGIN RSA PRIVATE KEY-----\n" + "\n".join(lines) + "\n-----END RSA PRIVATE KEY-----\n"


def corpus(size, seed=15):
    rng = random.Random(seed)
    parts = []
    n = 0
    makers = [prose] * 5 + [log_line] * 5 + [json_line] * 3 + [code_block] * 2 + [csv_block]
    while n < size:
        r = rng.random()
        if r < 0.002:
            piece = pem_block(rng)
        elif r < 0.012:
            piece = "config: secret_key = %s and %s\n" % (rand_token(rng, ALNUM, 28), secret(rng))
        else:
            piece = rng.choice(makers)(rng)
        b = piece.encode("utf-8")
        parts.append(b)
        n += len(b)
    data = b"".join(parts)[:size]
    # End on a whole character and a line feed.
    cut = data.rfind(b"\n")
    data = data[:cut + 1] if cut > 0 else data
    return data + b"\n" * (size - len(data))


# ------------------------------------------------------------------ running


def run(cmd, env=None):
    """Wall seconds and peak resident bytes of one process, under
    /usr/bin/time so that the peak is the process's own."""
    # Output goes to a pipe that is read and dropped: grep writing to
    # /dev/null would stop at its first match.
    with tempfile.NamedTemporaryFile(mode="r") as peak, tempfile.TemporaryFile() as errf:
        t0 = time.perf_counter()
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name] + cmd, stdout=subprocess.PIPE,
                             stderr=errf, env=env)
        while p.stdout.read(1 << 16):
            pass
        p.stdout.close()
        code = p.wait()
        wall = time.perf_counter() - t0
        errf.seek(0)
        err = errf.read().decode("utf-8", "replace")
        lines = [ln for ln in peak.read().split("\n") if ln.strip()]
    if code not in (0, 1):  # grep: 1 = no match
        sys.exit("%s failed (%d): %s" % (cmd[0], code, err[-2000:]))
    return wall, int(lines[-1]) * 1024


class Side:
    """One measured command: wall times and peaks over the rounds."""

    def __init__(self, label, cmds, env=None):
        self.label, self.cmds, self.env = label, cmds, env
        self.walls, self.peaks = [], []

    def measure(self):
        wall, peak = 0.0, 0
        for cmd in self.cmds:
            w, m = run(cmd, self.env)
            wall += w
            peak = max(peak, m)
        self.walls.append(wall)
        self.peaks.append(peak)

    def median(self):
        return statistics.median(self.walls)


def prose_text(size, seed=7):
    """`size` bytes of generated prose, ending on a whole line."""
    rng = random.Random(seed)
    parts, n = [], 0
    while n < size:
        b = prose(rng).encode("utf-8")
        parts.append(b)
        n += len(b)
    data = b"".join(parts)[:size]
    data = data[:data.rfind(b"\n") + 1]
    return data + b"\n" * (size - len(data))


def adversarial(builds, rounds, work):
    """pruv on "eyJ-" repeated with a later "." against prose of the same size."""
    size = 10 ** 6
    jwt = os.path.join(work, "jwt_starts.txt")
    with open(jwt, "wb") as f:
        f.write((b"eyJ-" * (size // 4))[:size - 1] + b".")
    plain = os.path.join(work, "prose.txt")
    with open(plain, "wb") as f:
        f.write(prose_text(size))
    for label, exe in builds:
        sides = [Side("eyJ- then .", [[exe, "classify", "--no-ml", jwt]]),
                 Side("prose", [[exe, "classify", "--no-ml", plain]])]
        for r in range(rounds):
            for s in (sides if r % 2 == 0 else sides[::-1]):
                s.measure()
        a, b = sides[0].median(), sides[1].median()
        print("%s: 1 MB of \"eyJ-\" then \".\": %.1f ms; 1 MB of prose: %.1f ms; ratio %.2f" % (
            label, a * 1e3, b * 1e3, a / b))
    os.remove(jwt)
    os.remove(plain)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pruv", default=os.path.join(HERE, "..", "..", "build", "pruv", "src", "bin", "pruv", "pruv"))
    ap.add_argument("--before", help="an earlier pruv build, measured in the same rounds")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--sizes", default="1,16", help="corpus sizes in MiB")
    ap.add_argument("--keep", help="write the corpora into this folder and keep them")
    ap.add_argument("--adversarial", action="store_true",
                    help="also time 1 MB of eyJ- repeated with a later dot against 1 MB of prose")
    args = ap.parse_args()
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("/usr/bin/time is needed to measure peak memory")

    builds = [("pruv", os.path.abspath(args.pruv))]
    if args.before:
        builds.append(("before", os.path.abspath(args.before)))
    env = dict(os.environ, LC_ALL="C.UTF-8")
    cmds = grep_commands(stage_a_patterns())

    work = args.keep or tempfile.mkdtemp(prefix="stage_a_bench.")
    os.makedirs(work, exist_ok=True)
    tiny = os.path.join(work, "tiny.txt")
    with open(tiny, "w") as f:
        f.write("hello\n")
    if args.adversarial:
        adversarial(builds[:1], max(args.rounds, 11), work)  # an earlier build may take minutes
    print("grep -P: the %d redaction patterns, one run each over the whole file; pruv: classify --no-ml" % len(cmds))
    print("%-7s %-14s %9s %10s %12s %9s %10s" % (
        "corpus", "side", "MB/s", "time/grep", "peak MB", "B/B", "B/B>tiny"))
    for mib in [int(s) for s in args.sizes.split(",")]:
        size = mib << 20
        path = os.path.join(work, "mixed_%dMiB.txt" % mib)
        with open(path, "wb") as f:
            f.write(corpus(size))
        secrets, matches = check_outputs(builds[0][1], path, cmds, env)
        grep = Side("grep -P x%d" % len(cmds), [c + [path] for c in cmds.values()], env)
        sides = [grep]
        bases = {}
        for label, exe in builds:
            for form in ("pretty", "compact"):
                extra = ["--compact"] if form == "compact" else []
                sides.append(Side("%s %s" % (label, form), [[exe, "classify", "--no-ml"] + extra + [path]]))
                bases[sides[-1].label] = Side("", [[exe, "classify", "--no-ml"] + extra + [tiny]])
        for s in sides:  # warm the page cache and the binaries
            s.measure()
            s.walls.clear()
            s.peaks.clear()
        for r in range(args.rounds):
            for s in (sides if r % 2 == 0 else sides[::-1]):
                s.measure()
                if s.label in bases:
                    bases[s.label].measure()
        tg = grep.median()
        print("%-7s %-14s %9.1f %10s %12s %9s %10s   (%d matches, %d SECRET spans agree)" % (
            "%dMiB" % mib, grep.label, size / tg / 1e6, "1.00", "", "", "", matches, secrets))
        for s in sides[1:]:
            peak = max(s.peaks)
            base = max(bases[s.label].peaks)
            print("%-7s %-14s %9.1f %10.2f %12.1f %9.2f %10.2f" % (
                "", s.label, size / s.median() / 1e6, s.median() / tg, peak / 1e6, peak / size,
                (peak - base) / size))
        if not args.keep:
            os.remove(path)
    print("time/grep: the side's median time over grep's (above 1: slower than grep); peak MB: the largest\n"
          "peak resident set over the rounds; B/B: that per corpus byte; B/B>tiny: the same above the peak\n"
          "of the same command on a tiny file")
    if not args.keep:
        os.remove(tiny)
        os.rmdir(work)


if __name__ == "__main__":
    main()
