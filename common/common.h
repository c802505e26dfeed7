// Capacities and the global buffers shared by several subsystems.
#pragma once

#include <cstdint>

// The sound: 16-bit signed little-endian mono samples, one every SAMPLE_PERIOD
// units of 100 ns.
constexpr int SAMPLE_PERIOD = 625;
constexpr int SAMPLE_RATE = 10000000 / SAMPLE_PERIOD;  // 16000 samples a second
constexpr int BYTES_PER_SAMPLE = 2;
static_assert(SAMPLE_RATE * SAMPLE_PERIOD == 10000000);

// Capacities. Every buffer below is sized by one of these; every count or index
// that comes from a file is checked against them where it is read.
constexpr int MAX_SAMPLES = 10 * SAMPLE_RATE;  // samples in SampleBuffer: ten seconds
constexpr int MAX_FRAMES = 2000;      // rows of the per-frame buffers (a full SampleBuffer gives 999)
constexpr int MODEL_CAPACITY = 151;   // HmmModel records in the model store
constexpr int MODEL_SLOTS = 160;      // models per frame in StateObservationTable (more than the store)
constexpr int MAX_STATES = 6;         // states per model, entry and exit states included
constexpr int MAX_MIXES = 32;         // Gaussians per state
constexpr int VEC_SIZE = 39;          // feature dimensions: 13 statics, 13 deltas, 13 accelerations
constexpr int BLOCK_SIZE = 13;        // values per block of a feature row: c1..c12, then the c0 term
constexpr int STATIC_OFFSET = 0;      // positions of the three blocks in a feature row
constexpr int DELTA_OFFSET = STATIC_OFFSET + BLOCK_SIZE;
constexpr int ACCEL_OFFSET = DELTA_OFFSET + BLOCK_SIZE;
constexpr int NUM_CEPS = 12;          // cepstral coefficients c1..c12
// The c0 term follows c1..c12 in a row: position 12 of the 0-based feature
// rows here, element 13 (C0_ELEMENT) of the 1-based per-frame rows of the
// front end. One fact, two ways of counting.
constexpr int C0_POSITION = STATIC_OFFSET + NUM_CEPS;
static_assert(ACCEL_OFFSET + BLOCK_SIZE == VEC_SIZE);
constexpr int NUM_CHANS = 18;         // mel filter-bank channels
constexpr int FRAME_LEN = 320;        // samples per analysis frame (20 ms)
constexpr int FRAME_SHIFT = 160;      // samples between frame starts (10 ms)
constexpr int MAX_WORDS = 40;         // lexicon entries
constexpr int MAX_WORD_MODELS = 8;    // models spelling one lexicon entry
constexpr int WORD_NAME_SIZE = 20;    // bytes of a word or model name, terminator included
constexpr int UTTERANCE_BYTES = 3 * SAMPLE_RATE * BYTES_PER_SAMPLE;  // one live utterance: 3 s, 96000 bytes

// The log score that stands for probability 0 in the word score table and in
// the word decision: a value at or below it is no path at all.
constexpr float LOG_ZERO = -1.0e30f;

// Path buffers: a working directory of at most 199 characters, and the
// 300-byte buffers that hold every path built on it.
constexpr int WORKING_DIR_SIZE = 300;
constexpr int WORKING_DIR_LIMIT = 200;  // the limit passed to _getcwd
constexpr int PATH_SIZE = 300;
constexpr int MODEL_DIR_SIZE = 200;

// The current working directory; the base of every file path of the system.
extern char WorkingDir[WORKING_DIR_SIZE];

// The samples of the utterance being analysed, 16-bit signed, 16 kHz mono.
extern int16_t SampleBuffer[MAX_SAMPLES];

// The normalised 39-value feature vector of every frame, positions 0..38:
// c1..c12 (mean-normalised), c0 term, their 13 deltas, their 13 accelerations.
extern float FeatureMatrix[MAX_FRAMES][VEC_SIZE];

// Counted vector: one block of n + 1 32-bit slots; slot 0 holds n as an int,
// slots 1..n are the float elements, used 1-based.
using Vector = float*;
Vector CreateVector(int n);
int VectorSize(const Vector v);
