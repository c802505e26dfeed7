#!/usr/bin/python3
"""The model builder's defaults chosen on real speakers held out, and the
measurement of speaker adaptation.

Usage:
  tools/measure_defaults.py [--jobs N] [--noise N] BUILD WORKDIR
  tools/measure_defaults.py --adaptation [--jobs N] [--noise N] [--dry-run]
      [--baseline with-real|synthetic] [--build-options OPTS]
      [--adapt-options OPTS] [--adapt-program PATH] [--speakers LIST] BUILD WORKDIR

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
two speaking rates each. The noise floor (peak 24 of 32767) moves decisions:
each of --noise N draws of it (default 3) is a pool of its own
(WORKDIR/pool, WORKDIR/pool/noise1, ...), and every figure is summed over
the draws (21 recordings a speaker and draw).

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
build (CPU time). Added after the first run: the noise floor's draws, and
each comparison with the defaults made recording by recording (an exact
two-sided paired test over recordings: each recording's difference
in correct decisions, summed over the draws, its sign flipped at random;
with one draw, the sign test of the recordings one decides right and the
other wrong). Times: each build and each recognition runs on one task thread
(HMM_THREADS=1), --jobs of them at once (default 6); per setting the
wall and the CPU time (user + system) of its builds, summed over its
speakers and draws, given as a ratio to the defaults' builds.

Cost: 600 builds a draw and as many recognitions of 21 recordings; a build
takes 0.3 to 4 s of one core (speed copies and 8 mixtures the dearest), so
the grid runs in about 3 minutes a draw on 6 jobs, and the pools in about a
minute more (measure_speakers makes them on 4 threads).

Adaptation (--adaptation), for hmm_adapt [options] WD ADAPTDIR OUTWD. For each
real speaker: a working directory trained by hmm_build (BUILD's own defaults,
or --build-options) on the baseline, by default the synthetic voices of the
language plus the other real speaker where there is one (the better
baseline with the defaults of 2027-01: unadapted it decides 53 of the 150
decisions of 11-20 right over three draws, the synthetic voices alone 38;
with speed copies and a floor of 0.5 the two are even, 66 and 69;
--baseline synthetic for the voices alone); adapted with the speaker's numbers 0-9
(ADAPTDIR/n<k>_1.raw; its 11-20 are never in ADAPTDIR), for each draw of
the noise floor, by hmm_adapt as it
stands (MLLR+MAP), with --map-only and with --mllr-only (each with
--adapt-options too, e.g. "--map-weight 10 --classes 2"), on one task thread;
then the speaker's 11-20 are decided against the whole 0-20 lexicon,
unadapted and by each adapted set. The table gives correct of total per
speaker, per language and pooled (with the paired test against the
unadapted models), and the wall and CPU time of an adaptation
(mean over the speakers) and as a ratio to the base build's CPU time. The
mode ends with status 2 when hmm_adapt is not in BUILD (nor --adapt-program);
--dry-run makes the pool and the folders, prints the commands (runnable in
that order) and runs none of them. --speakers measures only the real speakers
it names (measure_speakers' names: allison,allisonmx,june are the selection
speakers an adaptation setting is chosen on, colombia,armelle the held-out
ones it is reported on). An adapted OUTWD without OUTWD/wav or the
test list gets the base directory's test recordings and a test list of them,
so that hmm_recognise can run there whatever hmm_adapt writes of them.
"""

import argparse
import collections
import concurrent.futures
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
    # No speed copies is --speed 1 (the builder makes copies by default now):
    # the same models as a run without copies.
    return options + ["--speed", speed or "1"]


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
    """The speaker's recordings of numbers into wav as n<k>_<token>.raw, named
    as the builder takes a test recording's word from its name (one speaker
    a working directory: the token tells them apart)."""
    os.makedirs(wav, exist_ok=True)
    names = []
    for _, f in measure_speakers.Recordings(pool, lang, speaker, numbers):
        word, token = f[:-4].split("_")
        name = "%s_%s.raw" % (word, token)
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


def Recording(entry):
    """A decision's recording without its noise floor's draw."""
    return entry.split(":", 1)[1]


def Compare(results, a, b, condition, speakers):
    """(decisions a gets right and b wrong, the other way round, p): p of the
    exact two-sided paired test over recordings, each recording's difference
    summed over the noise floors' draws and its sign flipped at random (with
    one draw, the exact sign test of the discordant recordings)."""
    diffs = collections.Counter()
    better = worse = 0
    for s in speakers:
        for x, y in zip(results[(a, condition, s)]["rows"], results[(b, condition, s)]["rows"]):
            if x[0] != y[0]:
                raise RuntimeError("the results of %s are not in one order" % SPEAKER_NAMES[s])
            diffs[(s, Recording(x[0]))] += x[3] - y[3]
            better += x[3] and not y[3]
            worse += y[3] and not x[3]
    return better, worse, FlipTest(list(diffs.values()))


def FlipTest(diffs):
    """P(|sum of +-|d|| >= |sum of d|) over every choice of signs: exact."""
    counts = {0: 1}
    for m in (abs(d) for d in diffs if d):
        flipped = collections.Counter()
        for total, n in counts.items():
            flipped[total + m] += n
            flipped[total - m] += n
        counts = flipped
    observed = abs(sum(diffs))
    return sum(n for total, n in counts.items() if abs(total) >= observed) / sum(counts.values())


def Choose(results, settings, speakers, condition="with-real"):
    def key(setting):
        cpu = sum(results[(setting, condition, s)]["build_cpu"] for s in speakers)
        return (-Score(results, setting, condition, speakers)[0], Changes(setting), cpu)
    return min(settings, key=key)


def MakePools(pool, draws):
    """The pool with each of the noise floor's draws; its speakers."""
    for noise in range(draws):
        speakers = measure_speakers.MakePool(pool, noise)
    real = [s for lang in speakers for s in speakers[lang]["real"]]
    if sorted(real) != sorted(SELECTION + HELD_OUT):
        raise SystemExit("the pool's real speakers %s are not the protocol's" % real)
    return speakers


def Grid(args):
    build, work = os.path.abspath(args.build), os.path.abspath(args.workdir)
    pool = os.path.join(work, "pool")
    speakers = MakePools(pool, args.noise)
    lang_of = {s: lang for lang in speakers for s in speakers[lang]["real"]}
    settings = [(sp, fl, st, mx) for sp in SPEEDS for fl in FLOORS for st in STATES for mx in MIXES]
    jobs, keys = [], []
    for noise in range(args.noise):
        noise_pool = measure_speakers.PoolFolder(pool, noise)
        for condition in CONDITIONS:
            for speaker in SELECTION + HELD_OUT:
                lang = lang_of[speaker]
                train = TrainingSpeakers(speakers, lang, speaker, condition)
                train_dir = MakeTrainDir(noise_pool, lang, train, NUMBERS, os.path.join(
                    work, "defaults", "train", "%s-%s-noise%d" % (speaker, condition, noise)))
                for n, setting in enumerate(settings):
                    root = os.path.join(work, "defaults", "runs", "noise%d" % noise, condition, speaker, "%02d" % n)
                    jobs.append((build, noise_pool, lang, speaker, train_dir, setting, root))
                    keys.append((setting, condition, speaker, noise))
    start = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
        outcomes = list(ex.map(RunSetting, jobs))
    elapsed = time.perf_counter() - start
    # Per setting, condition and speaker: the decisions of every draw (entries
    # "<draw>:<entry>"), the times summed over the draws.
    results = {}
    for (setting, condition, speaker, noise), (rows, build_wall, build_cpu, rec_cpu) in zip(keys, outcomes):
        r = results.setdefault((setting, condition, speaker),
                               {"rows": [], "build_wall": 0.0, "build_cpu": 0.0, "rec_cpu": 0.0})
        r["rows"] += [("%d:%s" % (noise, entry), ref, word, ok) for entry, ref, word, ok in rows]
        r["build_wall"] += build_wall
        r["build_cpu"] += build_cpu
        r["rec_cpu"] += rec_cpu
    with open(os.path.join(work, "defaults.tsv"), "w") as f:
        f.write("speed\tfloor\tstates\tmixes\tcondition\tspeaker\tnoise\tentry\treference\trecognised\tcorrect\n")
        for (setting, condition, speaker), r in results.items():
            for entry, ref, word, ok in r["rows"]:
                noise, entry = entry.split(":", 1)
                f.write("%s\t%s\t%d\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%d\n" % (
                    setting[0] or "none", setting[1], setting[2], setting[3], condition, SPEAKER_NAMES[speaker],
                    noise, entry, ref, word, ok))
    lines = Report(results, settings, elapsed, args.jobs, args.noise)
    text = "\n".join(lines) + "\n"
    with open(os.path.join(work, "defaults.md"), "w") as f:
        f.write(text)
    sys.stdout.write(text)


def Report(results, settings, elapsed, jobs, draws):
    everyone = SELECTION + HELD_OUT
    lines = ["Correct decisions of each real speaker's 0-20, summed over %d draws of the noise floor." % draws, ""]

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
        better, worse, p = Compare(results, chosen, DEFAULT, condition, reported_on)
        lines.append("- on %s the chosen setting is right where the defaults are wrong in %d decisions, "
                     "wrong where they are right in %d (paired test over recordings p = %.3g)" % (
                         "+".join(SPEAKER_NAMES[s] for s in reported_on), better, worse, p))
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
    a = Choose(results, settings, SELECTION)
    for setting, label in ((DEFAULT, "defaults"), (a, "A " + Label(a))):
        for condition in CONDITIONS:
            per = ", ".join("%s %s" % (SPEAKER_NAMES[s], Cell(*Score(results, setting, condition, [s],
                                                                    ADAPT_TEST_NUMBERS))) for s in everyone)
            lines.append("- %s, %s: %s; pooled %s" % (label, CONDITION_NAMES[condition], per,
                                                     Cell(*Score(results, setting, condition, everyone,
                                                                 ADAPT_TEST_NUMBERS))))
    lines.append("")
    lines.append("%d builds on %d jobs in %.0f s; CPU: %s" % (len(results) * draws, jobs, elapsed, CpuFeatures()))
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
    """Per real speaker and draw of the noise floor its folders and commands
    (nothing run)."""
    build = os.path.abspath(args.build)
    adapt = os.path.abspath(args.adapt_program) if args.adapt_program else os.path.join(build, "hmm_adapt")
    build_options = shlex.split(args.build_options)
    adapt_options = shlex.split(args.adapt_options)
    plans = []
    for noise in range(args.noise):
        for lang in speakers:
            for speaker in speakers[lang]["real"]:
                if args.speakers and speaker not in args.speakers:
                    continue
                root = os.path.join(work, "adaptation", "noise%d" % noise, speaker)
                plan = {"speaker": speaker, "lang": lang, "noise": noise, "root": root,
                        "train": TrainingSpeakers(speakers, lang, speaker, args.baseline),
                        "pool": measure_speakers.PoolFolder(pool, noise),
                        "train_dir": os.path.join(work, "adaptation", "train",
                                                  "%s-%s-noise%d" % (speaker, args.baseline, noise)),
                        "adapt_dir": os.path.join(root, "adapt"), "wd": os.path.join(root, "wd"),
                        "refs": os.path.join(root, "refs.txt")}
                plan["build"] = [os.path.join(build, "hmm_build")] + build_options + [plan["train_dir"], plan["wd"]]
                plan["adapt"] = []
                for n, (mode, options) in enumerate(ADAPT_MODES):
                    out = os.path.join(root, "adapted-%d" % n)
                    plan["adapt"].append((mode, out, [adapt] + options + adapt_options
                                          + [plan["wd"], plan["adapt_dir"], out]))
                plans.append(plan)
    return plans


def PrepareAdaptation(plan):
    """The training links, ADAPTDIR (0-9), the test recordings (11-20) and their references."""
    pool = plan["pool"]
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
    plan, build = job
    tests = PrepareAdaptation(plan)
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
    speakers = MakePools(pool, args.noise)
    plans = AdaptationPlan(args, speakers, pool, work)
    if args.dry_run:
        for plan in plans:
            PrepareAdaptation(plan)
            print("# %s, noise floor %d: trained on %s; adapted with %s; tested on %s" % (
                SPEAKER_NAMES[plan["speaker"]], plan["noise"], ", ".join(plan["train"]), plan["adapt_dir"],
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
        outcomes = list(ex.map(RunAdaptation, [(p, build) for p in plans]))
    conditions = ["unadapted"] + [m for m, _ in ADAPT_MODES]
    with open(os.path.join(work, "adaptation.tsv"), "w") as f:
        f.write("speaker\tnoise\tcondition\tentry\treference\trecognised\tcorrect\n")
        for plan, out in zip(plans, outcomes):
            for c in conditions:
                for entry, ref, word, ok in out[c]:
                    f.write("%s\t%d\t%s\t%s\t%s\t%s\t%d\n" % (SPEAKER_NAMES[plan["speaker"]], plan["noise"], c,
                                                              entry, ref, word, ok))

    def score(outs, condition):
        return sum(ok for o in outs for *_, ok in o[condition]), sum(len(o[condition]) for o in outs)

    def against_unadapted(pairs, condition):
        """The paired test over recordings (summed over the draws) against the unadapted models."""
        diffs = collections.Counter()
        for plan, o in pairs:
            for x, y in zip(o[condition], o["unadapted"]):
                diffs[(plan["speaker"], x[0])] += x[3] - y[3]
        return FlipTest(list(diffs.values()))

    lines = ["Adaptation: trained on %s (hmm_build %s), adapted with 0-9 (hmm_adapt %s), tested on 11-20 "
             "against 0-20; correct decisions summed over %d draws of the noise floor, and p of the paired "
             "test over recordings against the unadapted models" % (
                 CONDITION_NAMES[args.baseline], args.build_options or "with its defaults",
                 args.adapt_options or "with its defaults", args.noise), "",
             "| speaker | " + " | ".join(conditions) + " |", "|---" * (len(conditions) + 1) + "|"]
    pairs = list(zip(plans, outcomes))
    measured = {p["speaker"] for p in plans}
    groups = [(SPEAKER_NAMES[s], [(p, o) for p, o in pairs if p["speaker"] == s])
              for lang in speakers for s in speakers[lang]["real"] if s in measured]
    groups += [(lang, [(p, o) for p, o in pairs if p["lang"] == lang]) for lang in speakers
               if any(p["lang"] == lang for p in plans)]
    groups.append(("pooled", pairs))
    for name, group in groups:
        outs = [o for _, o in group]
        cells = [Cell(*score(outs, "unadapted"))]
        cells += ["%s (p = %.2g)" % (Cell(*score(outs, c)), against_unadapted(group, c)) for c in conditions[1:]]
        lines.append("| %s | %s |" % (name, " | ".join(cells)))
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
    parser.add_argument("--noise", type=int, default=3,
                        help="draws of the noise floor, each a pool of its own (default 3)")
    parser.add_argument("--adaptation", action="store_true", help="the adaptation measurement")
    parser.add_argument("--dry-run", action="store_true", help="with --adaptation: print the commands only")
    parser.add_argument("--baseline", choices=CONDITIONS, default="with-real",
                        help="with --adaptation: what the unadapted models are trained on")
    parser.add_argument("--build-options", default="", help="with --adaptation: hmm_build's options")
    parser.add_argument("--adapt-options", default="", help="with --adaptation: options for every hmm_adapt run")
    parser.add_argument("--adapt-program", help="with --adaptation: the adapter (default BUILD/hmm_adapt)")
    parser.add_argument("--speakers", type=lambda text: text.split(","), default=[],
                        help="with --adaptation: only these real speakers (e.g. %s, the selection speakers)"
                        % ",".join(SELECTION))
    args = parser.parse_args()
    if args.jobs < 1 or args.noise < 1:
        parser.error("--jobs and --noise must be at least 1")
    unknown = [s for s in args.speakers if s not in SPEAKER_NAMES]
    if unknown:
        parser.error("--speakers: %s not among %s" % (",".join(unknown), ",".join(SPEAKER_NAMES)))
    if args.adaptation:
        Adaptation(args)
    else:
        Grid(args)


if __name__ == "__main__":
    main()
