// The feature front end: from 16-bit samples to the 39-value feature rows of an
// utterance. Set-up tables, real FFT, frame analysis, dynamic features.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "common/common.h"

// Fixed analysis settings (the sample period is in common.h).
constexpr int FEATURE_KIND = 1;                 // cepstra and the c0 term: the only kind this front end computes
constexpr float C0_SCALE = 0.1f;                // extra factor of the c0 term
constexpr float EMPHASIS_COEF = 0.975f;         // pre-emphasis coefficient
constexpr int STATIC_ROW = 15;                  // floats per row of the per-frame coefficient buffers
constexpr int C0_ELEMENT = NUM_CEPS + 1;        // element of the c0 term in those rows (C0_POSITION, counted from 1)

// 2 pi to 15 significant digits, the front end's only spelling of pi: the FFT's
// angles and the Hamming window's step are formed from it in double, the
// cosine table's step from its half in single precision.
constexpr double TWO_PI = 6.28318530717959;

// The FFT size: the smallest power of two of at least FRAME_LEN points,
// doubling at least once from 2 and never past MAX_FFT_SIZE.
constexpr int MAX_FFT_SIZE = 4096;
constexpr int FindFFTSize() {
  int n = 2;
  while (n <= MAX_FFT_SIZE / 2) {
    n *= 2;
    if (n >= FRAME_LEN) break;
  }
  return n;
}
constexpr int FFT_SIZE = FindFFTSize();
static_assert(FFT_SIZE >= FRAME_LEN, "the frame must fit the largest FFT");

// Front-end tables, set once by InitFrontEnd and read-only afterwards.
extern int FFTSize;            // points of the real FFT (512)
extern int NumBins;            // FFTSize / 2: bins 1..NumBins feed the filter bank
extern float FreqResolution;   // bin spacing in Hz divided by 700
extern float CepNorm;          // sqrt(2 / NUM_CHANS)
extern float DctStep;          // pi / NUM_CHANS in single precision
extern Vector MelCentres;      // 1..NUM_CHANS + 1: channel peaks in mel, then the top edge
extern int* lowBin;            // 1..NumBins: lower channel fed by each bin (0..NUM_CHANS)
extern Vector LowWeight;       // 1..NumBins: share of a bin that goes to lowBin[k]
extern float HammingWindow[FRAME_LEN];
extern float DctTable[NUM_CEPS + 1][NUM_CHANS + 1];  // [1..12][1..18]
extern Vector FrameVec;        // work: the frame, 1..FRAME_LEN
extern Vector CepVec;          // work: c1..c12 in 1..12, c0 term in 13 (24 elements)
extern Vector FFTVec;          // work: 1..FFTSize, transformed in place
extern Vector FbankVec;        // work: channels 1..NUM_CHANS

void InitFrontEnd();
// Builds the tables as InitFrontEnd does unless they are built: what every
// FeatureBuffers does first, so an analysis never runs on missing tables.
// Safe from several threads; InitFrontEnd itself is for a single-threaded
// start.
void EnsureFrontEnd();
void SetFFTConsts();
double MelOfBin(int k);
Vector CreateMelCentres();
int* CreateLoBin(int count, const Vector centres);
Vector CreateLowWeights(int count, const Vector centres, const int* bins);
void InitHammingWindow();

// Real FFT of FFTSize points, in place, 1-based; see fft.cpp for the packing.
// ComplexFFT's inverse (inverse != 0) is called by nothing of the system; it
// stays because the transform's interface has always had it and a forward
// and inverse pair giving back the input is how the transform is checked.
void ComplexFFT(Vector v, int inverse);
void RealFFT(Vector v);

// The work vectors of the plain frame analysis, counted vectors of the sizes
// InitFrontEnd gives FrameVec, FFTVec, FbankVec and CepVec.
constexpr int CEP_WORK_SIZE = 24;
struct FrameWork {
  Vector frame;  // 1..FRAME_LEN
  Vector fft;    // 1..FFTSize
  Vector fbank;  // 1..NUM_CHANS
  Vector cep;    // 1..CEP_WORK_SIZE, of which 1..C0_ELEMENT are used
};
// FrameVec, FFTVec, FbankVec and CepVec.
FrameWork ProgramFrameWork();

// Frame analysis.
extern int FrameCount;  // frames of the current utterance
extern float StaticCepstra[MAX_FRAMES][STATIC_ROW];  // elements 1..12 c1..c12, 13 the c0 term
// Rows 0 .. frames - 1 of statics from frames frames of samples (nothing for
// 0 or fewer), the plain way, in the work vectors given.
void AnalyseFrames(const int16_t* samples, int frames, const FrameWork& work, float (*statics)[STATIC_ROW]);
// The same rows, bit for bit, with several frames in the lanes of the kernel
// in use (ActiveKernel; the reference is the plain analysis above, in work,
// on the caller alone), the frames shared among at most threads task threads
// (0: all running). work is left alone by the vector kernels.
void AnalyseFramesInLanes(const int16_t* samples, int frames, int threads, const FrameWork& work,
                          float (*statics)[STATIC_ROW]);
// Both over the globals: FrameCount frames into StaticCepstra, the plain
// analysis in ProgramFrameWork(), the lanes on every running thread.
void AnalyseFrames(const int16_t* samples);
void AnalyseFramesInLanes(const int16_t* samples);
void ApplyPreEmphasis(Vector v, float k);
void ApplyHammingWindow(Vector v);
void ClearVector(Vector v, int n);

// Dynamic features and the feature matrix, for utterances of frames frames:
// each buffer holds at least frames rows, row t for frame t.
// deltas[t][1..13] from statics (rows 0 .. frames - 1 read only).
void ComputeDeltas(const float (*statics)[STATIC_ROW], int frames, float (*deltas)[STATIC_ROW]);
// accels[t][1..13] from deltas, and the 39-value rows of statics, deltas and
// accels in rawFeatures.
void ComputeAccelerations(const float (*statics)[STATIC_ROW], const float (*deltas)[STATIC_ROW], int frames,
                          float (*accels)[STATIC_ROW], float (*rawFeatures)[VEC_SIZE]);
// The cepstral mean normalisation: features are rawFeatures with the means of
// positions 0 .. NUM_CEPS - 1 over the frames taken off. features is either
// rawFeatures itself (the means are formed before any row is written) or
// rows that do not overlap them.
void NormaliseCepstralMeans(const float (*rawFeatures)[VEC_SIZE], int frames, float (*features)[VEC_SIZE]);

extern float DeltaBuffer[MAX_FRAMES][STATIC_ROW];
extern float AccelBuffer[MAX_FRAMES][STATIC_ROW];
extern float RawFeatureMatrix[MAX_FRAMES][VEC_SIZE];
// The front end's one entry for an utterance: the features of count samples
// from samples on (whole frames of FRAME_LEN at FRAME_SHIFT; samples past the
// last whole frame are not read) into FeatureMatrix. Returns the frame count,
// count / FRAME_SHIFT - 1 (at most MAX_FRAMES): 0 or -1 when there is no
// whole frame. Test builds poison the front end's global per-utterance
// buffers first.
int ExtractFeatures(const int16_t* samples, int count);
// The two steps over the globals: FrameCount frames from StaticCepstra into
// DeltaBuffer, then AccelBuffer and RawFeatureMatrix.
void ComputeDeltas();
void ComputeAccelerations();

// Utterances of any length, in buffers of the caller's own.

// Frames of one utterance at most: its frame count is an int, and the
// analysis forms indices up to a task's frames past its last frame.
constexpr int MAX_UTTERANCE_FRAMES = INT_MAX - 64;

// The per-utterance buffers of an analysis of the caller's own: the static
// cepstra, deltas, accelerations and feature rows of the last utterance
// ExtractFeaturesInto analysed in them, and the plain analysis's work
// vectors. They grow with the utterances and never shrink: a longer one than
// any before takes new rows (twice as many as before where it can, never
// cleared: each page is first touched when an utterance writes it), and an
// utterance that fits allocates nothing. One analysis at a time in one set
// of buffers; different sets may be analysed at once on different threads.
class FeatureBuffers {
 public:
  FeatureBuffers();
  ~FeatureBuffers();
  FeatureBuffers(const FeatureBuffers&) = delete;
  FeatureBuffers& operator=(const FeatureBuffers&) = delete;

  // The last utterance: its frame count (0 before the first and after one
  // with no whole frame), its 39-value rows 0 .. Frames() - 1, positions as
  // in FeatureMatrix, and its static cepstra (elements 1..13 of each row as
  // in StaticCepstra). Valid until the next analysis in these buffers.
  int Frames() const { return frames_; }
  auto Features() const -> const float (*)[VEC_SIZE] { return features_; }
  auto Statics() const -> const float (*)[STATIC_ROW] { return statics_; }
  // Rows held without growing, and how many times the rows were allocated.
  size_t CapacityFrames() const { return capacity_; }
  long Growths() const { return growths_; }

 private:
  friend int ExtractFeaturesInto(const int16_t* samples, size_t count, FeatureBuffers& buffers, int threads);
  void Reserve(int frames);
  void Allocate(size_t rows);
  void Release();
  FrameWork Work();

  int frames_ = 0;
  size_t capacity_ = 0;
  long growths_ = 0;
  void* block_ = nullptr;  // the rows below, one allocation
  float (*statics_)[STATIC_ROW] = nullptr;
  float (*deltas_)[STATIC_ROW] = nullptr;
  float (*accels_)[STATIC_ROW] = nullptr;
  float (*features_)[VEC_SIZE] = nullptr;  // also the rows before the mean normalisation, done in place
  // Counted vectors: slot 0 the count, as CreateVector makes them.
  float frame_[FRAME_LEN + 1];
  float fft_[FFT_SIZE + 1];
  float fbank_[NUM_CHANS + 1];
  float cep_[CEP_WORK_SIZE + 1];
};

// ExtractFeatures in buffers of the caller's own, for any number of frames:
// the same rows, bit for bit, with no MAX_FRAMES cap. count / FRAME_SHIFT - 1
// frames (at most MAX_UTTERANCE_FRAMES) from count samples from samples on;
// returns that count, 0 or -1 when there is no whole frame. The frames are
// analysed on at most threads task threads (0: all running). Reads and
// writes no per-utterance global (FrameCount included): analyses in
// different buffers may run at once. Throws std::bad_alloc when the buffers
// cannot grow to the utterance (they are then left empty). Test builds poison
// the buffers first.
int ExtractFeaturesInto(const int16_t* samples, size_t count, FeatureBuffers& buffers, int threads);
