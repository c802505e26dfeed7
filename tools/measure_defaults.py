#!/usr/bin/python3
"""The model builder's defaults chosen on real speakers held out, and the
measurement of speaker adaptation.

Usage:
  tools/measure_defaults.py [--jobs N] BUILD WORKDIR
  tools/measure_defaults.py --adaptation [--jobs N] [--dry-run]
      [--baseline with-real|synthetic] [--build-options OPTS]
      [--adapt-options OPTS] [--adapt-program PATH] BUILD WORKDIR

BUILD is the build folder (build/default) with hmm_build and hmm_recognise
(and, for --adaptation, hmm_adapt). Everything is written below WORKDIR; the
pool of recordings WORKDIR/pool is made once and reused. The tables go to
standard output and to WORKDIR/defaults.md (or WORKDIR/adaptation.md), every
decision to WORKDIR/defaults.tsv (adaptation.tsv). Needs what
measure_speakers.py needs (its header): the Debian packages
asterisk-core-sounds-en-wav, -es-wav, -fr-wav, asterisk-prompt-es-co,
asterisk-prompt-fr-armelle, espeak-ng, festival, festvox-kallpc16k,
festvox-kdlpc16k, sox, python3-numpy. Not part of the test suite.

The pool (measure_speakers.MakePool): every recording, real or synthetic,
through one telephone band (8 kHz, 300-3400 Hz, back to 16 kHz, peak -3 dB,
0.4 s of silence each side, a deterministic noise floor), the numbers 0-20 as
words n0..n20. Real speakers, one token per number: en Allison; es Allison-MX
and the Colombian speaker; fr June and Armelle. Synthetic speakers: six
espeak-ng voices per language and, for English, festival's two diphone voices,
two speaking rates each.

Defaults (the first form). Every builder setting of the grid
  --speed       none, 0.9,1.0,1.1
  --variance-floor 0.05, 0.1, 0.2, 0.5, 1.0
  --states      5, 6 (6 is the most the builder takes)
  --mixes       2, 4, 8
(60 settings; each passed explicitly, so that the figures do not move when the
program's defaults do; 4 passes, Baum-Welch after the Viterbi start) is
trained for each real speaker on the synthetic voices of its language plus the
other real speaker of the language where there is one (Spanish and French;
English has one real speaker, so Allison's models are trained on synthetic
voices only), and decides that speaker's 0-20 with hmm_recognise --ref
against the whole 0-20 lexicon (the builder's references.txt for OUTWD/wav).
Each setting is also trained on the synthetic voices alone (the second
condition, where no held-out speaker is in any training), for a check and for
the baseline of the adaptation measurement.

The protocol: a setting is chosen on the selection speakers (en-Allison,
es-Allison-MX, fr-June) and reported, against the defaults of 2027-01 (no
speed copies, floor 0.05, 5 states, 4 mixtures), on the held-out speakers
(es-Colombia, fr-Armelle); then the other way round (chosen on the held-out
speakers, reported on the selection speakers) as a check of stability. The
rule, fixed before any figure was seen: the most correct decisions pooled over
the speakers it is chosen on, in the first condition; a tie goes to the
setting with fewer options changed from the defaults, then to the cheaper
build (CPU time). Added after the first run, as the reading of the check:
A&B, A's level of each option where A and B agree and the defaults' where
they do not; and every comparison with the defaults recording by recording
(an exact two-sided sign test of the recordings one decides right and the
other wrong). Times: each build and each recognition runs on one task thread
(HMM_THREADS=1), --jobs of them at once (default 6); per setting the
wall and the CPU time (user + system) of its builds, summed over its
speakers, given as a ratio to the defaults' builds.

Cost: 600 builds and as many recognitions of 21 recordings; a build takes
0.3 to 4 s of one core (speed copies and 8 mixtures the dearest), so the grid
runs in under 3 minutes on 6 jobs, and the first pool in under a minute more
(measure_speakers makes it on 4 threads).

Adaptation (--adaptation), for hmm_adapt [options] WD ADAPTDIR OUTWD. For each
real speaker: a working directory trained by hmm_build (BUILD's own defaults,
or --build-options) on the baseline, by default the synthetic voices of the
language plus the other real speaker where there is one (the better
baseline: unadapted, with the defaults of 2027-01, it decides 18 of the 50
recordings of 11-20 right, the synthetic voices alone 10; --baseline synthetic
for those alone); adapted with the speaker's numbers 0-9
(ADAPTDIR/n<k>_1.raw; its 11-20 are never in ADAPTDIR) by hmm_adapt as it
stands (MLLR+MAP), with --map-only and with --mllr-only (each with
--adapt-options too, e.g. "--map-weight 10 --classes 2"), on one task thread;
then the speaker's 11-20 are decided against the whole 0-20 lexicon,
unadapted and by each adapted set. The table gives correct of total per
speaker, per language and pooled, and the wall and CPU time of an adaptation
(mean over the speakers) and as a ratio to the base build's CPU time. The
mode ends with status 2 when hmm_adapt is not in BUILD (nor --adapt-program);
--dry-run makes the pool and the folders, prints the commands (runnable in
that order) and runs none of them. An adapted OUTWD without OUTWD/wav or the
test list gets the base directory's test recordings and a test list of them,
so that hmm_recognise can run there whatever hmm_adapt writes of them.
"""

import argparse
import collections
import concurrent.futures
import math
import os
import shlex
import shutil
import subprocess
import sys
import time

import measure_speakers
from harness_constants import CONSTANTS

# Real speakers as measure_speakers names them, with the names the tables use.
SPEAKER_NAMES = {"allison": "en-Allison", "allisonmx": "es-Allison-MX", "colombia": "es-Colombia",
                 "june": "fr-June", "armelle": "fr-Armelle"}
SELECTION = ["allison", "allisonmx", "june"]
HELD_OUT = ["colombia", "armelle"]
NUMBERS = list(range(21))
ADAPT_NUMBERS = list(range(10))
ADAPT_TEST_NUMBERS = list(range(11, 21))

SPEEDS = [None, "0.9,1.0,1.1"]
FLOORS = ["0.05", "0.1", "0.2", "0.5", "1.0"]
STATES = [5, 6]
MIXES = [2, 4, 8]
DEFAULT = (None, "0.05", 5, 4)  # the builder's defaults of 2027-01
CONDITIONS = ["with-real", "synthetic"]
CONDITION_NAMES = {"with-real": "synthetic + other real speaker of the language",
                   "synthetic": "synthetic voices only"}
ADAPT_MODES = [("MLLR+MAP", []), ("MAP only", ["--map-only"]), ("MLLR only", ["--mllr-only"])]


def Label(setting):
    speed, floor, states, mixes = setting
    return "speed %s, floor %s, %d states, %d mix" % (speed or "none", floor, states, mixes)


def Options(setting):
    speed, floor, states, mixes = setting
    options = ["--variance-floor", floor, "--states", str(states), "--mixes", str(mixes)]
    return options + (["--speed", speed] if speed else [])


def Changes(setting):
    """How many options differ from the defaults."""
    return sum(1 for a, b in zip(setting, DEFAULT) if a != b)


def RunTimed(cmd, log_path, cwd=None):
    """Runs cmd on one task thread, its output to log_path; (wall s, CPU s) of
    that process alone (os.wait4 gives the child's own usage)."""
    env = dict(os.environ, HMM_THREADS="1")
    start = time.perf_counter()
    with open(log_path, "w") as log:
        process = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError("%s ended with status %d; see %s" % (shlex.join(cmd), process.returncode, log_path))
    return wall, usage.ru_utime + usage.ru_stime


def Number(file_name):
    """The number of a pool or test recording n<number>_<token>.raw."""
    return int(file_name[1:file_name.index("_")])


def TrainingSpeakers(speakers, lang, tested, condition):
    """The speakers a tested real speaker's models are trained on."""
    train = list(speakers[lang]["synthetic"])
    if condition == "with-real":
        train += [s for s in speakers[lang]["real"] if s != tested]
    return train


def MakeTrainDir(pool, lang, train, numbers, folder):
    """TRAINDIR/<speaker>/<word>_<token>.raw, links to the pool's recordings
    (only the .raw files: the pool keeps the synthetic voices' sources beside
    them)."""
    if os.path.isdir(folder):
        return folder
    scratch = folder + ".tmp"
    shutil.rmtree(scratch, ignore_errors=True)
    for speaker in train:
        os.makedirs(os.path.join(scratch, speaker))
        for _, f in measure_speakers.Recordings(pool, lang, speaker, numbers):
            os.symlink(os.path.join(pool, lang, speaker, f), os.path.join(scratch, speaker, f))
    os.rename(scratch, folder)
    return folder


def CopyTests(pool, lang, speaker, numbers, wav):
    """The speaker's recordings of numbers into wav as n<k>_<speaker>-<token>.raw."""
    os.makedirs(wav, exist_ok=True)
    names = []
    for _, f in measure_speakers.Recordings(pool, lang, speaker, numbers):
        word, token = f[:-4].split("_")
        name = "%s_%s-%s.raw" % (word, speaker, token)
        shutil.copy(os.path.join(pool, lang, speaker, f), os.path.join(wav, name))
        names.append(name)
    return names


def ReadResults(path):
    """[(entry, reference, recognised, correct)] of a results table."""
    rows = []
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        entry, word, ref, ok = (header.index(c) for c in ("entry", "word", "reference", "correct"))
        for line in f:
            fields = line.rstrip("\n").split("\t")
            rows.append((fields[entry], fields[ref], fields[word] or "-", fields[ok] == "1"))
    return rows


def Recognise(build, wd, refs, root, tag):
    """hmm_recognise in wd against refs; (rows, wall, CPU)."""
    results = os.path.join(root, "results-%s.tsv" % tag)
    wall, cpu = RunTimed([os.path.join(build, "hmm_recognise"), "--ref", refs, "--results", results],
                         os.path.join(root, "recognise-%s.log" % tag), cwd=wd)
    return ReadResults(results), wall, cpu


def RunSetting(job):
    """Builds one setting for one tested speaker and decides its 0-20."""
    build, pool, lang, speaker, train_dir, setting, root = job
    shutil.rmtree(root, ignore_errors=True)
    wd = os.path.join(root, "wd")
    tests = CopyTests(pool, lang, speaker, NUMBERS, os.path.join(wd, "wav"))
    build_wall, build_cpu = RunTimed([os.path.join(build, "hmm_build")] + Options(setting) + [train_dir, wd],
                                     os.path.join(root, "build.log"))
    refs = os.path.join(wd, "references.txt")
    with open(refs) as f:
        if sum(1 for _ in f) != len(tests):
            raise RuntimeError("%s does not name every test recording" % refs)
    rows, rec_wall, rec_cpu = Recognise(build, wd, refs, root, "wd")
    if len(rows) != len(tests):
        raise RuntimeError("%s: %d decisions for %d recordings" % (root, len(rows), len(tests)))
    shutil.rmtree(os.path.join(wd, "HMM_model"))  # a few hundred sets otherwise
    return rows, build_wall, build_cpu, rec_cpu


def Cell(correct, total):
    return "%d/%d %.0f%%" % (correct, total, 100.0 * correct / total) if total else "-"


def Score(results, setting, condition, speakers, numbers=NUMBERS):
    """(correct, total) of setting over speakers, on the recordings of numbers."""
    correct = total = 0
    for s in speakers:
        for entry, _, _, ok in results[(setting, condition, s)]["rows"]:
            if Number(entry.split("\\")[-1]) in numbers:
                total += 1
                correct += ok
    return correct, total


def Discordant(results, a, b, condition, speakers):
    """(recordings a decides right and b wrong, the other way round)."""
    better = worse = 0
    for s in speakers:
        for x, y in zip(results[(a, condition, s)]["rows"], results[(b, condition, s)]["rows"]):
            if x[0] != y[0]:
                raise RuntimeError("the results of %s are not in one order" % SPEAKER_NAMES[s])
            better += x[3] and not y[3]
            worse += y[3] and not x[3]
    return better, worse


def SignTest(better, worse):
    """Two-sided exact sign test (McNemar's, exact) of the discordant recordings."""
    n = better + worse
    tail = sum(math.comb(n, k) for k in range(min(better, worse) + 1)) / 2.0 ** n
    return min(1.0, 2.0 * tail)


def Choose(results, settings, speakers, condition="with-real"):
    def key(setting):
        cpu = sum(results[(setting, condition, s)]["build_cpu"] for s in speakers)
        return (-Score(results, setting, condition, speakers)[0], Changes(setting), cpu)
    return min(settings, key=key)


def Grid(args):
    build, work = os.path.abspath(args.build), os.path.abspath(args.workdir)
    pool = os.path.join(work, "pool")
    speakers = measure_speakers.MakePool(pool)
    real = [s for lang in speakers for s in speakers[lang]["real"]]
    if sorted(real) != sorted(SELECTION + HELD_OUT):
        raise SystemExit("the pool's real speakers %s are not the protocol's" % real)
    lang_of = {s: lang for lang in speakers for s in speakers[lang]["real"]}
    settings = [(sp, fl, st, mx) for sp in SPEEDS for fl in FLOORS for st in STATES for mx in MIXES]
    jobs, keys = [], []
    for condition in CONDITIONS:
        for speaker in SELECTION + HELD_OUT:
            lang = lang_of[speaker]
            train = TrainingSpeakers(speakers, lang, speaker, condition)
            train_dir = MakeTrainDir(pool, lang, train, NUMBERS,
                                     os.path.join(work, "defaults", "train", "%s-%s" % (speaker, condition)))
            for n, setting in enumerate(settings):
                root = os.path.join(work, "defaults", "runs", condition, speaker, "%02d" % n)
                jobs.append((build, pool, lang, speaker, train_dir, setting, root))
                keys.append((setting, condition, speaker))
    start = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
        outcomes = list(ex.map(RunSetting, jobs))
    elapsed = time.perf_counter() - start
    results = {}
    for key, (rows, build_wall, build_cpu, rec_cpu) in zip(keys, outcomes):
        results[key] = {"rows": rows, "build_wall": build_wall, "build_cpu": build_cpu, "rec_cpu": rec_cpu}
    with open(os.path.join(work, "defaults.tsv"), "w") as f:
        f.write("speed\tfloor\tstates\tmixes\tcondition\tspeaker\tentry\treference\trecognised\tcorrect\n")
        for (setting, condition, speaker), r in results.items():
            for entry, ref, word, ok in r["rows"]:
                f.write("%s\t%s\t%d\t%d\t%s\t%s\t%s\t%s\t%s\t%d\n" % (setting[0] or "none", setting[1], setting[2],
                        setting[3], condition, SPEAKER_NAMES[speaker], entry, ref, word, ok))
    lines = Report(results, settings, elapsed, args.jobs)
    text = "\n".join(lines) + "\n"
    with open(os.path.join(work, "defaults.md"), "w") as f:
        f.write(text)
    sys.stdout.write(text)


def Report(results, settings, elapsed, jobs):
    everyone = SELECTION + HELD_OUT
    lines = []

    def times(setting, condition, what):
        return sum(results[(setting, condition, s)][what] for s in everyone)

    def table(condition, marks):
        base = {w: times(DEFAULT, condition, w) for w in ("build_wall", "build_cpu", "rec_cpu")}
        lines.append("| setting | " + " | ".join(SPEAKER_NAMES[s] for s in SELECTION) + " | selection | "
                     + " | ".join(SPEAKER_NAMES[s] for s in HELD_OUT)
                     + " | held out | all | build wall | build CPU | recognise CPU |")
        lines.append("|---" * (len(everyone) + 7) + "|")
        for setting in settings:
            name = Label(setting) + "".join(" **%s**" % m for m in marks.get(setting, []))
            cells = [Cell(*Score(results, setting, condition, [s])) for s in SELECTION]
            cells.append(Cell(*Score(results, setting, condition, SELECTION)))
            cells += [Cell(*Score(results, setting, condition, [s])) for s in HELD_OUT]
            cells.append(Cell(*Score(results, setting, condition, HELD_OUT)))
            cells.append(Cell(*Score(results, setting, condition, everyone)))
            cells += ["%.2f" % (times(setting, condition, w) / base[w]) for w in ("build_wall", "build_cpu", "rec_cpu")]
            lines.append("| %s | %s |" % (name, " | ".join(cells)))

    def compare(condition, chosen_on, reported_on, chosen):
        better, worse = Discordant(results, chosen, DEFAULT, condition, reported_on)
        lines.append("- on %s the chosen setting is right where the defaults are wrong on %d recordings, "
                     "wrong where they are right on %d (two-sided sign test p = %.3g)" % (
                         "+".join(SPEAKER_NAMES[s] for s in reported_on), better, worse, SignTest(better, worse)))
        for label, setting in (("chosen", chosen), ("defaults", DEFAULT)):
            per = ", ".join("%s %s" % (SPEAKER_NAMES[s], Cell(*Score(results, setting, condition, [s])))
                            for s in reported_on)
            lines.append("- %s (%s): on %s %s; on %s %s (%s)" % (
                label, Label(setting), "+".join(SPEAKER_NAMES[s] for s in chosen_on),
                Cell(*Score(results, setting, condition, chosen_on)),
                "+".join(SPEAKER_NAMES[s] for s in reported_on),
                Cell(*Score(results, setting, condition, reported_on)), per))

    for condition in CONDITIONS:
        a = Choose(results, settings, SELECTION, condition)
        b = Choose(results, settings, HELD_OUT, condition)
        marks = collections.defaultdict(list)
        marks[DEFAULT].append("defaults")
        marks[a].append("A")
        marks[b].append("B")
        lines.append("## Trained on %s" % CONDITION_NAMES[condition])
        lines.append("")
        lines.append("A: chosen on the selection speakers, reported on the held-out ones:")
        compare(condition, SELECTION, HELD_OUT, a)
        lines.append("B (the other way round): chosen on the held-out speakers, reported on the selection ones:")
        compare(condition, HELD_OUT, SELECTION, b)
        agreed = tuple(x if x == y else d for x, y, d in zip(a, b, DEFAULT))
        marks[agreed].append("A&B")
        lines.append("A&B (A's levels where A and B agree, the defaults' elsewhere: %s); as it uses both "
                     "directions, no speaker is held out from it:" % Label(agreed))
        for group in (SELECTION, HELD_OUT, everyone):
            better, worse = Discordant(results, agreed, DEFAULT, condition, group)
            lines.append("- on %s: %s, the defaults %s; right where the defaults are wrong on %d, wrong where "
                         "they are right on %d (p = %.3g)" % (
                             "+".join(SPEAKER_NAMES[s] for s in group), Cell(*Score(results, agreed, condition, group)),
                             Cell(*Score(results, DEFAULT, condition, group)), better, worse, SignTest(better, worse)))
        lines.append("")
        lines.append("Each factor's levels, correct summed over every setting of the other factors:")
        for i, (name, levels) in enumerate((("speed", SPEEDS), ("floor", FLOORS), ("states", STATES),
                                            ("mixes", MIXES))):
            cells = []
            for level in levels:
                group = [s for s in settings if s[i] == level]
                sel = [sum(x) for x in zip(*(Score(results, s, condition, SELECTION) for s in group))]
                held = [sum(x) for x in zip(*(Score(results, s, condition, HELD_OUT) for s in group))]
                cells.append("%s: selection %s, held out %s" % (level or "none", Cell(*sel), Cell(*held)))
            lines.append("- %s: %s" % (name, "; ".join(cells)))
        cost = {}
        for sp in SPEEDS:
            group = [s for s in settings if s[0] == sp]
            cost[sp] = [sum(times(s, condition, w) for s in group) for w in ("build_wall", "build_cpu")]
        lines.append("- speed copies cost %.2fx the wall time and %.2fx the CPU time of the builds without them" % (
            cost[SPEEDS[1]][0] / cost[None][0], cost[SPEEDS[1]][1] / cost[None][1]))
        lines.append("")
        lines.append("Correct of the 0-20 recordings; times as a ratio to the defaults' builds:")
        lines.append("")
        table(condition, marks)
        lines.append("")
    lines.append("Unadapted 11-20 (the adaptation measurement's test numbers), per baseline:")
    a, b = Choose(results, settings, SELECTION), Choose(results, settings, HELD_OUT)
    agreed = tuple(x if x == y else d for x, y, d in zip(a, b, DEFAULT))
    for setting, label in ((DEFAULT, "defaults"), (a, "A " + Label(a)), (agreed, "A&B " + Label(agreed))):
        for condition in CONDITIONS:
            per = ", ".join("%s %s" % (SPEAKER_NAMES[s], Cell(*Score(results, setting, condition, [s],
                                                                    ADAPT_TEST_NUMBERS))) for s in everyone)
            lines.append("- %s, %s: %s; pooled %s" % (label, CONDITION_NAMES[condition], per,
                                                     Cell(*Score(results, setting, condition, everyone,
                                                                 ADAPT_TEST_NUMBERS))))
    lines.append("")
    lines.append("%d builds on %d jobs in %.0f s; CPU: %s" % (len(results), jobs, elapsed, CpuFeatures()))
    return lines


def CpuFeatures():
    """The processor named by its vector extensions, as the docs name it."""
    try:
        with open("/proc/cpuinfo") as f:
            flags = next((l.split(":", 1)[1].split() for l in f if l.startswith("flags")), [])
    except OSError:
        return "unknown"
    wanted = ["sse4_2", "avx", "avx2", "fma", "avx512f", "avx512bw", "avx512vl"]
    return "x86-64 with " + ", ".join(w for w in wanted if w in flags) + " (%d cores seen)" % os.cpu_count()


# --- adaptation ---------------------------------------------------------------------------------

def WriteTestList(wd):
    """The test list of wd/wav as the builder writes it: \\wav\\<file>, CRLF, byte order."""
    names = sorted(os.listdir(os.path.join(wd, "wav")), key=lambda n: n.encode())
    with open(os.path.join(wd, CONSTANTS["TEST_LIST_FILE"]), "w", newline="") as f:
        f.writelines("\\wav\\%s\r\n" % n for n in names)


def AdaptationPlan(args, speakers, pool, work):
    """Per real speaker its folders and commands (nothing run)."""
    build = os.path.abspath(args.build)
    adapt = os.path.abspath(args.adapt_program) if args.adapt_program else os.path.join(build, "hmm_adapt")
    build_options = shlex.split(args.build_options)
    adapt_options = shlex.split(args.adapt_options)
    plans = []
    for lang in speakers:
        for speaker in speakers[lang]["real"]:
            root = os.path.join(work, "adaptation", speaker)
            train = TrainingSpeakers(speakers, lang, speaker, args.baseline)
            plan = {"speaker": speaker, "lang": lang, "root": root, "train": train,
                    "train_dir": os.path.join(work, "adaptation", "train", "%s-%s" % (speaker, args.baseline)),
                    "adapt_dir": os.path.join(root, "adapt"), "wd": os.path.join(root, "wd"),
                    "refs": os.path.join(root, "refs.txt")}
            plan["build"] = [os.path.join(build, "hmm_build")] + build_options + [plan["train_dir"], plan["wd"]]
            plan["adapt"] = []
            for n, (mode, options) in enumerate(ADAPT_MODES):
                out = os.path.join(root, "adapted-%d" % n)
                plan["adapt"].append((mode, out, [adapt] + options + adapt_options + [plan["wd"], plan["adapt_dir"], out]))
            plans.append(plan)
    return plans


def PrepareAdaptation(plan, pool):
    """The training links, ADAPTDIR (0-9), the test recordings (11-20) and their references."""
    shutil.rmtree(plan["root"], ignore_errors=True)
    MakeTrainDir(pool, plan["lang"], plan["train"], NUMBERS, plan["train_dir"])
    os.makedirs(plan["adapt_dir"])
    for _, f in measure_speakers.Recordings(pool, plan["lang"], plan["speaker"], ADAPT_NUMBERS):
        shutil.copy(os.path.join(pool, plan["lang"], plan["speaker"], f), os.path.join(plan["adapt_dir"], f))
    tests = CopyTests(pool, plan["lang"], plan["speaker"], ADAPT_TEST_NUMBERS, os.path.join(plan["wd"], "wav"))
    adapted = {Number(f) for f in os.listdir(plan["adapt_dir"])}
    if adapted & {Number(t) for t in tests} or adapted != set(ADAPT_NUMBERS):
        raise RuntimeError("%s: the adaptation recordings are not 0-9 or overlap the test" % plan["adapt_dir"])
    with open(plan["refs"], "w") as f:
        f.writelines("\\wav\\%s %s\n" % (t, t.split("_")[0]) for t in tests)
    return tests


def RunAdaptation(job):
    plan, pool, build = job
    tests = PrepareAdaptation(plan, pool)
    root = plan["root"]
    out = {"build_cpu": RunTimed(plan["build"], os.path.join(root, "build.log"))[1]}
    rows, _, _ = Recognise(build, plan["wd"], plan["refs"], root, "unadapted")
    out["unadapted"] = rows
    for n, (mode, wd, cmd) in enumerate(plan["adapt"]):
        wall, cpu = RunTimed(cmd, os.path.join(root, "adapt-%d.log" % n))
        if not os.path.isdir(os.path.join(wd, "wav")):
            shutil.copytree(os.path.join(plan["wd"], "wav"), os.path.join(wd, "wav"))
        if not os.path.exists(os.path.join(wd, CONSTANTS["TEST_LIST_FILE"])):
            WriteTestList(wd)
        rows, _, _ = Recognise(build, wd, plan["refs"], root, "adapted-%d" % n)
        if len(rows) != len(tests):
            raise RuntimeError("%s: %d decisions for %d test recordings" % (wd, len(rows), len(tests)))
        out[mode] = rows
        out[mode + " time"] = (wall, cpu)
    return out


def Adaptation(args):
    build, work = os.path.abspath(args.build), os.path.abspath(args.workdir)
    pool = os.path.join(work, "pool")
    plans = None
    if not args.dry_run:
        program = args.adapt_program or os.path.join(build, "hmm_adapt")
        if not os.access(program, os.X_OK):
            print("%s is not there (yet): nothing measured; --dry-run shows the commands" % program, file=sys.stderr)
            sys.exit(2)
    speakers = measure_speakers.MakePool(pool)
    plans = AdaptationPlan(args, speakers, pool, work)
    if args.dry_run:
        for plan in plans:
            PrepareAdaptation(plan, pool)
            print("# %s: trained on %s; adapted with %s; tested on %s" % (
                SPEAKER_NAMES[plan["speaker"]], ", ".join(plan["train"]), plan["adapt_dir"],
                os.path.join(plan["wd"], "wav")))
            print(shlex.join(plan["build"]))
            print("(cd %s && %s)" % (shlex.quote(plan["wd"]), shlex.join(
                [os.path.join(build, "hmm_recognise"), "--ref", plan["refs"]])))
            for mode, wd, cmd in plan["adapt"]:
                print(shlex.join(cmd) + "  # " + mode)
                print("(cd %s && %s)" % (shlex.quote(wd), shlex.join(
                    [os.path.join(build, "hmm_recognise"), "--ref", plan["refs"]])))
        return
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
        outcomes = list(ex.map(RunAdaptation, [(p, pool, build) for p in plans]))
    conditions = ["unadapted"] + [m for m, _ in ADAPT_MODES]
    with open(os.path.join(work, "adaptation.tsv"), "w") as f:
        f.write("speaker\tcondition\tentry\treference\trecognised\tcorrect\n")
        for plan, out in zip(plans, outcomes):
            for c in conditions:
                for entry, ref, word, ok in out[c]:
                    f.write("%s\t%s\t%s\t%s\t%s\t%d\n" % (SPEAKER_NAMES[plan["speaker"]], c, entry, ref, word, ok))

    def score(outs, condition):
        return sum(ok for o in outs for *_, ok in o[condition]), sum(len(o[condition]) for o in outs)

    lines = ["Adaptation: trained on %s (hmm_build %s), adapted with 0-9 (hmm_adapt %s), tested on 11-20 "
             "against 0-20" % (CONDITION_NAMES[args.baseline], args.build_options or "with its defaults",
                               args.adapt_options or "with its defaults"), "",
             "| speaker | " + " | ".join(conditions) + " |", "|---" * (len(conditions) + 1) + "|"]
    for plan, out in zip(plans, outcomes):
        lines.append("| %s | %s |" % (SPEAKER_NAMES[plan["speaker"]], " | ".join(Cell(*score([out], c)) for c in conditions)))
    for lang in speakers:
        outs = [o for p, o in zip(plans, outcomes) if p["lang"] == lang]
        lines.append("| %s | %s |" % (lang, " | ".join(Cell(*score(outs, c)) for c in conditions)))
    lines.append("| pooled | %s |" % " | ".join(Cell(*score(outcomes, c)) for c in conditions))
    lines.append("")
    for mode, _ in ADAPT_MODES:
        walls = [o[mode + " time"][0] for o in outcomes]
        cpus = [o[mode + " time"][1] for o in outcomes]
        ratio = sum(cpus) / sum(o["build_cpu"] for o in outcomes)
        lines.append("- %s: an adaptation takes %.2f s wall, %.2f s CPU (mean of %d), %.2fx the CPU of its base build"
                     % (mode, sum(walls) / len(walls), sum(cpus) / len(cpus), len(cpus), ratio))
    lines.append("- CPU: %s; one task thread per program, %d at once" % (CpuFeatures(), args.jobs))
    text = "\n".join(lines) + "\n"
    with open(os.path.join(work, "adaptation.md"), "w") as f:
        f.write(text)
    sys.stdout.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("workdir")
    parser.add_argument("--jobs", type=int, default=6, help="programs run at once, one thread each (default 6)")
    parser.add_argument("--adaptation", action="store_true", help="the adaptation measurement")
    parser.add_argument("--dry-run", action="store_true", help="with --adaptation: print the commands only")
    parser.add_argument("--baseline", choices=CONDITIONS, default="with-real",
                        help="with --adaptation: what the unadapted models are trained on")
    parser.add_argument("--build-options", default="", help="with --adaptation: hmm_build's options")
    parser.add_argument("--adapt-options", default="", help="with --adaptation: options for every hmm_adapt run")
    parser.add_argument("--adapt-program", help="with --adaptation: the adapter (default BUILD/hmm_adapt)")
    args = parser.parse_args()
    if args.jobs < 1:
        parser.error("--jobs must be at least 1")
    if args.adaptation:
        Adaptation(args)
    else:
        Grid(args)


if __name__ == "__main__":
    main()
