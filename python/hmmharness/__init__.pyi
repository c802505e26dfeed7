# Types of the package hmmharness, for type checkers and editors (the
# compiled module hmmharness._core has none of its own). Argument names and
# defaults are the module's; the docstrings are the package's, copied here by
# python/update_stub.py (python/tests/test_use.py checks both).
from os import PathLike
from typing import List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, "PathLike[str]", "PathLike[bytes]"]
_Float32Rows = npt.NDArray[np.float32]  # (frames, 39), either byte order

__version__: str

VEC_SIZE: int
MAX_STATES: int
MAX_MIXES: int
MAX_SAMPLES: int
MAX_FRAMES: int
SAMPLE_RATE: int
FRAME_LEN: int
FRAME_SHIFT: int

class HarnessError(RuntimeError):
    """A file whose contents the harness cannot use, or a decision it refuses; the message names the file, its line and what is wrong."""
class HarnessWarning(UserWarning):
    """What loading or deciding meets and goes on after (an unknown token in a definition, a word spelled by a model the set has not), one line."""

class Models:
    """The models of one working directory, as load_models read them.

    The object owns its models: it stays valid, and its arrays keep their values,
    however many other sets are loaded later. Any number of models, of any
    number of states and mixtures, with names of any length: the arrays give
    them in the layout of the harness's fixed records, state slot q the file's
    state q + 1 (S slots, the largest state count of the set and at least
    MAX_STATES), mixture slot i the file's mixture i + 1 (M slots, the most
    mixtures of a state and at least MAX_MIXES). Each array is a read-only copy
    made when it is asked for; a set of many models and mixtures takes as much
    memory. Slots no emitting state fills hold 0, except the mixture counts and
    weights, which count one mixture of weight 1 there.

    A Models object pickles and copies (copy, deepcopy) with its models and
    working directory, not its files: the copy needs no working directory, so
    multiprocessing, with any start method, hands models to its workers.
    """
    def __len__(self) -> int:
        """Number of models."""
    @property
    def working_dir(self) -> str:
        """The working directory the models were loaded from, absolute, links resolved."""
    @property
    def names(self) -> Tuple[str, ...]:
        """Model names in the order of the model list: names[j] is model index j."""
    @property
    def states(self) -> int:
        """Number of distinct emitting states: states of the same parameters (a tied set's shared states) are one, scored once per frame."""
    @property
    def num_states(self) -> npt.NDArray[np.int16]:
        """int16 (models,): state count N of each model, entry and exit states included."""
    @property
    def num_mixes(self) -> npt.NDArray[np.int16]:
        """int16 (models, S): mixture count of each state slot."""
    @property
    def mean(self) -> npt.NDArray[np.float32]:
        """float32 (models, S, M, 39): mean vectors."""
    @property
    def inv_var(self) -> npt.NDArray[np.float32]:
        """float32 (models, S, M, 39): reciprocals of the variances, 1 / v rounded to float32."""
    @property
    def gconst(self) -> npt.NDArray[np.float32]:
        """float32 (models, S, M): each Gaussian's constant as written after <GCONST>."""
    @property
    def weight(self) -> npt.NDArray[np.float32]:
        """float32 (models, S, M): mixture weights, linear."""
    @property
    def log_trans(self) -> npt.NDArray[np.float32]:
        """float32 (models, S, S): natural logarithms of the transition probabilities, [from slot][to slot]; a probability not above 0 is -inf, no path (the batch program floors it to 1e-30)."""

class Lexicon:
    """The words of one lexicon file, as load_lexicon read them.

    Word w is names[w], spelled by the models spellings[w] (model indices:
    positions in a model list, so the same indices mean other models in another
    list). Entries of one name are variants of one word. Any number of words, of
    names of any length, spelled by any number of models. The object owns a copy
    of the words and stays valid after later loads. It pickles and copies with its
    words and working directory.
    """
    def __len__(self) -> int:
        """Number of words (lexicon entries)."""
    @property
    def working_dir(self) -> str:
        """The working directory the lexicon was loaded from, absolute, links resolved."""
    @property
    def names(self) -> Tuple[str, ...]:
        """Word names in file order: names[w] is word index w."""
    @property
    def spellings(self) -> Tuple[Tuple[int, ...], ...]:
        """The model indices of each word, in order, as tuples: spellings[w][p] is the model at position p of word w."""

class Recognition:
    """The word decision of one utterance, as recognise made it.

    Scores are hmm_recognise's: a word's log score is that of its best path (log
    transition probabilities and log output likelihoods along it, summed as
    doubles); its score is that divided by the number of frames. Entries of one
    name count as one word: the runner-up and the n-best list hold the best entry
    of each other name. When no word can finish (no frames, or no word has a path
    through them, or the features hold no speech) word, word_index, score,
    runner_up and margin are None, nbest is empty and path has no rows. Features
    whose energy term c0 hardly varies (silence, a hum, a tone, DC, steady noise:
    its 5th and 95th percentiles less than 0.5 apart) hold no speech and are not
    searched: speech is False and every log score -inf. It pickles and copies with
    its decision.
    """
    @property
    def frames(self) -> int:
        """Number of frames decided over."""
    @property
    def speech(self) -> bool:
        """False when the features held no speech and were not searched."""
    @property
    def word(self) -> Optional[str]:
        """The recognised word's name, or None when no word can finish."""
    @property
    def word_index(self) -> Optional[int]:
        """Lexicon index of the recognised entry (which variant won), or None."""
    @property
    def score(self) -> Optional[float]:
        """The recognised word's log score per frame (the double hmm_recognise writes to its results table), or None."""
    @property
    def runner_up(self) -> Optional[str]:
        """The best word of another name, or None when no other word finishes."""
    @property
    def margin(self) -> Optional[float]:
        """score less the runner-up's score per frame, or None without a runner-up."""
    @property
    def nbest(self) -> List[Tuple[str, float]]:
        """The nbest best words, best first, as (name, score per frame) tuples; fewer when fewer words finish, empty with nbest=0."""
    @property
    def log_scores(self) -> npt.NDArray[np.float64]:
        """float64 (words,): the final log score of every lexicon entry (not per frame), -inf for an entry that cannot finish."""
    @property
    def path(self) -> npt.NDArray[np.int32]:
        """int32 (frames, 3): the recognised word's best state path, as hmm_recognise --align writes it: per frame the position in the word's spelling, the model index and the state slot q (the file's state q + 1) that emitted it. No rows when no word can finish."""

def features(samples: Union[npt.NDArray[np.int16], bytes, bytearray], threads: Optional[int] = None) -> _Float32Rows:
    """-> float32 array (frames, 39)

    The feature matrix of one recording, bit for bit the rows the programs compute:
    per frame c1..c12 (mean-normalised), the c0 term, their 13 deltas and their 13
    accelerations. A frame is 320 samples (20 ms), one every 160 (10 ms), so
    frames = len // 160 - 1. Recordings of any length.

    samples: a 1-D int16 NumPy array (either byte order), or bytes / bytearray
    holding 16-bit little-endian samples as a headerless recording file does (an
    odd last byte is ignored). Bytes that begin as a container file does (RIFF,
    FLAC, AIFF, AU, SPHERE, Ogg, an ID3 tag, ...) raise ValueError: read such a
    file with read_audio(). Another dtype, shape or type raises TypeError or
    ValueError; nothing is converted. threads: how many task threads the call may
    use (None: all); the rows are the same whatever it is.

    Fewer than 320 samples (no whole frame) give an empty (0, 39) array.

    Safe to call from several threads at once: it works in buffers of its own
    (the GIL is released meanwhile).
    """
def load_models(workdir: Optional[_Path] = None, models: Optional[_Path] = None,
                model_dir: Optional[_Path] = None) -> Models:
    """-> Models

    Loads the models of a working directory as our own programs do: the model
    list workdir/rcdmodel and each model's definition in workdir/HMM_model/.
    workdir is a str, bytes or path-like, made absolute with its links resolved;
    None is the current directory. models names another model list and
    model_dir another folder of definitions, as hmm_recognise's --models and
    --model-dir do (a relative path is taken from the current directory, as
    open() takes it); a path with a backslash, which the system's paths would
    take for a separator, raises ValueError on POSIX.

    A file that cannot be opened raises OSError (FileNotFoundError,
    IsADirectoryError, PermissionError, ...) naming it; one whose contents are
    wrong raises HarnessError naming the file, the line and what is wrong. An
    unknown token in a definition gives a HarnessWarning and is passed over.
    The returned object owns its models and stays valid after later loads.

    Safe to call from several threads at once (the GIL is released meanwhile).
    """
def loglik(models: Models, features: _Float32Rows, threads: Optional[int] = None) -> npt.NDArray[np.float32]:
    """-> float32 array (frames, models, S)

    The log output likelihood of every frame under every emitting state of every
    model, bit for bit the cells hmm_dump writes to its .npy files: [t, j, q] is
    frame t under state slot q (the file's state q + 1) of model index j, S the
    largest state count of the set and at least MAX_STATES. Slot 0 and the slots
    from numStates - 1 on are NaN, as are all cells of a model with 2 states or
    fewer. States of the same parameters are scored once.

    models: a Models object from load_models. features: float32 (frames, 39)
    (from features() or read_parameter_file()), either byte order, any number of
    frames; float64 and other dtypes raise TypeError (a conversion would round).
    No frames give an empty (0, models, S) array. threads: how many task threads
    the call may use (None: all); the cells are the same whatever it is.

    Safe to call from several threads at once: it works in buffers of its own
    (the GIL is released meanwhile).
    """
def load_lexicon(workdir: Optional[_Path] = None, lexicon: Optional[_Path] = None) -> Lexicon:
    """-> Lexicon

    Loads the lexicon of a working directory as our own programs do:
    workdir/name_num40-200408-sil.txt, entries of a name, a model count and as
    many model indices. workdir is a str, bytes or path-like, made absolute with
    its links resolved, as for load_models; when it names no directory it is
    the lexicon file itself. lexicon names the lexicon file as hmm_recognise's
    --lexicon does (a relative path taken from the current directory). Without
    a directory, the lexicon file's own folder is the working directory (the
    current directory when no file is named either). The model indices are
    checked by recognise, against the models it is given.

    A file that cannot be opened raises OSError (FileNotFoundError, ...) naming
    it; one whose contents are wrong raises HarnessError naming the file, the
    line and what is wrong. The returned object owns its words and stays valid
    after later loads.

    Safe to call from several threads at once (the GIL is released meanwhile).
    """
def recognise(models: Models, lexicon: Lexicon, features: _Float32Rows, nbest: int = 0,
              threads: Optional[int] = None, beam: Optional[float] = None) -> Recognition:
    """-> Recognition

    The word of one utterance, decided as hmm_recognise decides each recording,
    with the same bits: the state log-likelihoods of the features under models
    (as loglik), then for every word of lexicon the best path through its models
    (Viterbi, frame-synchronous over every word), the words ranked by their log
    scores.

    models: a Models object from load_models; lexicon: a Lexicon from
    load_lexicon, its model indices being positions in that model list.
    features: float32 (frames, 39) as for loglik (any number of frames; another
    dtype or shape raises TypeError or ValueError). nbest: how many of the best
    words the result lists (0 or more).

    A word naming a model index that models has not is never chosen; each such
    index gives a HarnessWarning with the line hmm_recognise prints at start-up.
    An utterance that no word can finish (no frames, or no path through them) or
    that holds no speech is no error: the result's word is None and its nbest
    list empty. threads: as for loglik; the decision is the same whatever it
    is. beam: None (the exhaustive decision), or a positive finite number B as
    hmm_recognise --beam B takes it: the paths more than B below the best of
    their frame (log units) are dropped, and states no path still needs are not
    scored; a narrow beam may lose the best word, or every word.

    Safe to call from several threads at once: it works in buffers of its own
    (the GIL is released meanwhile).
    """
def read_parameter_file(path: _Path) -> _Float32Rows:
    """-> float32 array (frames, 39)

    The feature rows of a parameter file as hmm_dump writes it (.mfc: a 12-byte
    big-endian header of frame count, frame period, bytes per row and kind,
    then the rows as big-endian float32), with their bits unchanged, read by the
    reader hmm_recognise takes such an entry with: the header first, then only
    the rows it declares. Taken: kind MFCC_D_A_0 (also spelled MFCC_0_D_A), with
    or without _Z; rows of 39 float32 values; a period of 100000 (10 ms); a size
    of 12 bytes and the declared rows. Any other kind, width or period, a
    compressed (_C) or checksummed (_K) file, or a header whose frame count does
    not fit the size raises ValueError naming the file, what it is and what is
    taken. A file that cannot be opened, a directory, a pipe or a device raises
    OSError (nothing is read from a pipe or device). A backslash in path
    separates folders, as in the programs' paths.

    Touches no global of the harness; safe to call from any thread.
    """
def read_audio(path: _Path, convert: bool = False) -> Tuple[npt.NDArray[np.int16], Optional[str]]:
    """-> (int16 array, str or None)

    The samples of a recording file, read as hmm_recognise reads an entry of
    its test list: a file that begins as a container libsndfile reads (WAV and
    its extensible and 64-bit forms, AIFF, AU, CAF, NIST SPHERE, FLAC, Ogg
    Vorbis and Opus, MP3 with an ID3 tag or several frames in a row, and
    others) through libsndfile; any other file as headerless 16 kHz 16-bit
    little-endian mono samples. Returns the samples and None, or with
    convert=True the text that says how they were converted ("converted from
    44100 Hz, 2 channels, 24-bit", as hmm_recognise --convert shows it).

    A container must hold 16 kHz mono 16-bit samples (or a lossy stream at 16
    kHz, mono, rounded to 16 bits); other rates, channel counts and sample
    formats raise ValueError naming the file and what it holds, unless
    convert=True: then the channels' mean is taken and resampled to 16 kHz with
    libsoxr's very-high-quality recipe, and rounded to 16 bits. A recording cut
    short of what its header declares raises ValueError. A file that cannot be
    opened, a directory, a pipe or a device raises OSError. A backslash in path
    separates folders, as in the programs' paths.

    features(samples) gives the rows hmm_recognise scores for the file.
    Touches no global of the harness; safe to call from any thread.
    """
def write_parameter_file(path: _Path, features: _Float32Rows) -> None:
    """-> None

    Writes feature rows as a parameter file byte for byte as hmm_dump writes its
    .mfc files (the same routine). features: float32 (frames, 39), either byte
    order, at most 2147483647 frames (what the header counts; more raise
    ValueError). A file that cannot be written raises OSError.

    Touches no global of the harness; safe to call from any thread.
    """
def adapt(models: Models, lexicon: Lexicon,
          recordings: Sequence[Tuple[Union[str, bytes], Union[npt.NDArray[np.int16], _Float32Rows]]],
          mllr_only: bool = False, map_only: bool = False, map_weight: float = 1000.0, classes: int = 2,
          transform: str = "diagonal", mllr_weight: float = 300.0, min_frames: float = 200.0, passes: int = 1,
          threads: Optional[int] = None) -> Models:
    """-> Models

    The models adapted to one speaker, as hmm_adapt adapts a working directory's
    (docs/adaptation.md): each recording aligned to its word (sil word sil, the
    lexicon's spelling; of several entries of the word the best path wins) by
    the recogniser's own scoring and search, then MLLR of the means over
    regression classes, then MAP of the means. Only means change; the result
    has models' names, states, variances, weights and transitions, and, with the
    same recordings in the same order and the same options, the means hmm_adapt
    writes, bit for bit. hmm_adapt takes its recordings in byte order of their
    file names.

    models: a Models object (load_models); lexicon: a Lexicon (load_lexicon),
    its model indices positions in models. recordings: a list of (word, data)
    pairs; word a str (or bytes) naming a word of lexicon; data either the
    recording's samples, a 1-D int16 array (features computed as the programs
    compute them, from every sample, as hmm_adapt reads its recordings), or its
    features, a float32
    (frames, 39) array (features(), read_parameter_file()), used as they are.
    A word not in lexicon raises ValueError; another type or dtype TypeError.

    Options, as hmm_adapt's: mllr_only (no MAP step), map_only (no MLLR: the
    Gaussians of words without recordings stay as they are), map_weight (MAP
    prior weight in frames, 0 to 1e6), classes (MLLR regression classes, 1 to
    256), transform ('full', 'blocks' or 'diagonal'), mllr_weight (prior weight
    in frames holding each transform towards the identity, 0 to 1e9; 0: the
    maximum-likelihood transform), min_frames (frames a class needs for a
    transform of its own), passes (alignments, 1 to 20). threads: as for loglik;
    the result is the same whatever it is.

    A recording with no whole frame or no path through its word is left out
    with a HarnessWarning; when none is left, or a word is spelled with a model
    that is not in models or has no transitions, HarnessError is raised.

    Safe to call from several threads at once (the GIL is released meanwhile).
    """
