// The feature front end: from 16-bit samples to the 39-value feature rows of an
// utterance. Set-up tables, real FFT, frame analysis, dynamic features.
#pragma once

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

// Frame analysis.
extern int FrameCount;  // frames of the current utterance
extern float StaticCepstra[MAX_FRAMES][STATIC_ROW];  // elements 1..12 c1..c12, 13 the c0 term
void AnalyseFrames(const int16_t* samples);
// The same rows of StaticCepstra, bit for bit, with several frames in the
// lanes of the kernel in use (ActiveKernel; the reference is AnalyseFrames
// itself), the frames shared among the task threads. The work vectors
// FrameVec, FFTVec, FbankVec and CepVec are left alone.
void AnalyseFramesInLanes(const int16_t* samples);
void ApplyPreEmphasis(Vector v, float k);
void ApplyHammingWindow(Vector v);
void ClearVector(Vector v, int n);

// Dynamic features and the feature matrix.
extern float DeltaBuffer[MAX_FRAMES][STATIC_ROW];
extern float AccelBuffer[MAX_FRAMES][STATIC_ROW];
extern float RawFeatureMatrix[MAX_FRAMES][VEC_SIZE];
// The front end's one entry for an utterance: the features of count samples
// from samples on (whole frames of FRAME_LEN at FRAME_SHIFT; samples past the
// last whole frame are not read) into FeatureMatrix. Returns the frame count,
// count / FRAME_SHIFT - 1: 0 or -1 when there is no whole frame. Test builds
// poison the front end's per-utterance buffers first.
int ExtractFeatures(const int16_t* samples, int count);
void ComputeDeltas();
void ComputeAccelerations();
