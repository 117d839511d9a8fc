#!/usr/bin/env python3
"""Stage A text scan of `pruv classify --no-ml` against `grep -P` with the
same patterns, on generated mixed corpora (prose, logs, code, JSON, CSV with
planted secrets and personal data).

Usage: pruv/bench/stage_a_vs_grep.py [--pruv PATH] [--before PATH] [--rounds N]
                                     [--sizes 1,16] [--keep DIR]

--before: another pruv build (say, of an earlier commit), run in the same
rounds and reported on a line of its own.

Both sides run as whole processes, interleaved round by round; each side's
figure is its median wall time over the rounds (MB/s = corpus bytes / time,
1 MB = 10^6 bytes).  grep gets every pattern the Stage A scan runs (the
secret, value, in-text, format, log, markdown and code-language patterns and
the personal-data patterns), joined into one alternation (this grep takes a
single -P pattern; later versions join several -e patterns the same way), in
one invocation with -o (print every match) under a UTF-8 locale; pruv classifies the same file.  Peak
memory of pruv is its maximum resident set (wait4) minus that of pruv on a
tiny file, divided by the corpus size.  Not part of the test suite.
"""

import argparse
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
PATTERN_FILES = [
    os.path.join(SRC, "stage_a", "text", "patterns.cc"),
    os.path.join(SRC, "pii", "pii.cc"),
]

# ----------------------------------------------------------------- patterns


def stage_a_patterns():
    """The source form of every pattern in the Stage A pattern files.  A
    pattern given with a pruned engine form lists both; the engine form (the
    one holding (*SKIP) or (*COMMIT)) is left out, and a lone (*COMMIT) in a
    source is dropped, since inside grep's single alternation such a verb
    would cut off the other patterns."""
    out = []
    for path in PATTERN_FILES:
        with open(path, encoding="utf-8") as f:
            src = f.read()
        # The top-level alternatives a pattern is also written as: grep has
        # the pattern itself.
        src = re.sub(r"const RegexAlternative \w+\[\] = \{.*?\};\n", "", src, flags=re.S)
        name = None
        for m in re.finditer(r'LazyRegex (\w+)\{|R"re\((.*?)\)re"', src, re.S):
            if m.group(1):
                name = m.group(1)
                continue
            p = m.group(2)
            if "(*SKIP)" in p:
                continue
            p = p.replace("(*COMMIT)", "")
            if all(p != q for _, q in out):  # a marker named again in a table
                out.append((name, p))
            name = None
    return out


# The secret rules and the assignment rule: the 14 patterns detect_secrets
# runs over the whole text.
SECRET_NAMES = {
    "AWS_ACCESS_KEY_PATTERN", "GITHUB_TOKEN_PATTERN", "GITLAB_PAT_PATTERN", "SLACK_TOKEN_PATTERN",
    "STRIPE_KEY_PATTERN", "GOOGLE_API_KEY_PATTERN", "ANTHROPIC_KEY_PATTERN", "OPENAI_KEY_PATTERN",
    "NPM_TOKEN_PATTERN", "SENDGRID_KEY_PATTERN", "TWILIO_KEY_PATTERN", "JWT_PATTERN",
    "PRIVATE_KEY_PEM_PATTERN", "ASSIGNED_SECRET_PATTERN",
}


def grep_command(patterns):
    return ["grep", "-P", "-o", "-e", "|".join("(?:%s)" % p for p in patterns)]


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
    """Wall seconds and peak resident bytes of one process."""
    # Output goes to a pipe that is read and dropped: grep writing to
    # /dev/null would stop at its first match.
    t0 = time.perf_counter()
    with tempfile.TemporaryFile() as errf:
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=errf, env=env)
        while p.stdout.read(1 << 16):
            pass
        p.stdout.close()
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        errf.seek(0)
        err = errf.read().decode("utf-8", "replace")
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):  # grep: 1 = no match
        sys.exit("%s failed (%d): %s" % (cmd[0], code, err[-2000:]))
    return wall, usage.ru_maxrss * 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pruv", default=os.path.join(HERE, "..", "..", "build", "pruv", "src", "bin", "pruv", "pruv"))
    ap.add_argument("--before", help="an earlier pruv build, measured in the same rounds")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--sizes", default="1,16", help="corpus sizes in MiB")
    ap.add_argument("--keep", help="write the corpora into this folder and keep them")
    args = ap.parse_args()

    pruv = os.path.abspath(args.pruv)
    named = stage_a_patterns()
    env = dict(os.environ, LC_ALL="C.UTF-8")
    grep_cmd = grep_command([p for _, p in named])
    secrets_cmd = grep_command([p for n, p in named if n in SECRET_NAMES])

    work = args.keep or tempfile.mkdtemp(prefix="stage_a_bench.")
    os.makedirs(work, exist_ok=True)
    tiny = os.path.join(work, "tiny.txt")
    with open(tiny, "w") as f:
        f.write("hello\n")
    print("patterns given to grep -P: %d (secrets alone: %d)" % (
        len(named), sum(1 for n, _ in named if n in SECRET_NAMES)))
    print("%-7s %10s %10s %10s %12s %14s %10s" % (
        "corpus", "pruv MB/s", "grep MB/s", "grep-secr", "grep/pruv", "grep-secr/pruv", "pruv B/B"))
    for mib in [int(s) for s in args.sizes.split(",")]:
        size = mib << 20
        path = os.path.join(work, "mixed_%dMiB.txt" % mib)
        with open(path, "wb") as f:
            f.write(corpus(size))
        pruv_cmd = [pruv, "classify", "--no-ml", path]
        base_cmd = [pruv, "classify", "--no-ml", tiny]
        run(pruv_cmd)  # warm the page cache and the binary
        run(grep_cmd + [path], env)
        tp, tg, ts, peaks, bases = [], [], [], [], []
        tb, bpeaks, bbases = [], [], []
        before_cmd = [os.path.abspath(args.before), "classify", "--no-ml", path] if args.before else None
        if before_cmd:
            run(before_cmd)
        for _ in range(args.rounds):
            w, _ = run(grep_cmd + [path], env)
            tg.append(w)
            w, _ = run(secrets_cmd + [path], env)
            ts.append(w)
            w, rss = run(pruv_cmd)
            tp.append(w)
            peaks.append(rss)
            _, b = run(base_cmd)
            bases.append(b)
            if before_cmd:
                w, rss = run(before_cmd)
                tb.append(w)
                bpeaks.append(rss)
                _, b = run([before_cmd[0], "classify", "--no-ml", tiny])
                bbases.append(b)
        mp, mg, ms = statistics.median(tp), statistics.median(tg), statistics.median(ts)
        per_byte = (max(peaks) - min(bases)) / size
        print("%-7s %10.1f %10.1f %10.1f %12.2f %14.2f %10.2f" % (
            "%dMiB" % mib, size / mp / 1e6, size / mg / 1e6, size / ms / 1e6, mg / mp, ms / mp, per_byte))
        if before_cmd:
            mb = statistics.median(tb)
            print("%-7s %10.1f %10s %10s %12.2f %14.2f %10.2f   (--before; pruv now is %.2fx faster)" % (
                "before", size / mb / 1e6, "", "", mg / mb, ms / mb, (max(bpeaks) - min(bbases)) / size, mb / mp))
        if not args.keep:
            os.remove(path)
    print("grep/pruv = grep time / pruv time (above 1: pruv is faster); grep-secr: grep with the 14\n"
          "secret patterns alone; pruv B/B: pruv's peak resident bytes per corpus byte above a tiny file")
    if not args.keep:
        os.remove(tiny)
        os.rmdir(work)


if __name__ == "__main__":
    main()
