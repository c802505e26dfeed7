// Front-end set-up: FFT size, mel filter-bank layout, Hamming window, cosine
// table and work vectors, built once before any utterance is analysed.
//
// Every table value is computed in double precision and rounded to float once,
// when it is stored; where a stored float enters a later computation, its
// rounded value is the one used.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <mutex>

#include "common/console_texts.h"
#include "common/console.h"
#include "frontend/frame_kernels.h"
#include "frontend/frontend.h"

int FFTSize;
int NumBins;
float FreqResolution;
float CepNorm;
float DctStep;
Vector MelCentres;
int* lowBin;
Vector LowWeight;
float HammingWindow[FRAME_LEN];
float DctTable[NUM_CEPS + 1][NUM_CHANS + 1];
Vector FrameVec;
Vector CepVec;
Vector FFTVec;
Vector FbankVec;

// pi / 18 as the float quotient of float pi by 18: one ulp above the float
// nearest to pi / 18. The cosine table is built on this step.
constexpr float PI_FLOAT = static_cast<float>(TWO_PI / 2);
constexpr float DCT_STEP = PI_FLOAT / static_cast<float>(NUM_CHANS);
static_assert(std::bit_cast<uint32_t>(DCT_STEP) == 0x3E32B8C3u);

Twiddle FFTTwiddles[FFT_TWIDDLES];
Twiddle SplitTwiddles[SPLIT_TWIDDLES];

// The factors exactly as ComplexFFT (forward) and RealFFT compute them before
// each use: the same sines, the same recurrence.
void CreateTwiddleTables() {
  const int n = FFT_SIZE;
  for (int span = 2; span < n; span *= 2) {
    const double theta = TWO_PI / span;
    const double s = std::sin(0.5 * theta);
    const double wpr = -2.0 * s * s;
    const double wpi = std::sin(theta);
    double wr = 1.0;
    double wi = 0.0;
    Twiddle* out = FFTTwiddles + (span / 2 - 1);
    for (int m = 1; m < span; m += 2) {
      *out++ = Twiddle{wr, wi};
      const double oldWr = wr;
      wr = wr + (wr * wpr - wi * wpi);
      wi = wi * (wpr + 1.0) + oldWr * wpi;
    }
  }
  const double theta = TWO_PI / n;
  const double s = std::sin(0.5 * theta);
  const double wpr = -2.0 * s * s;
  const double wpi = std::sin(theta);
  double wr = 1.0 + wpr;
  double wi = wpi;
  for (int k = 1; k < n / 4; ++k) {
    SplitTwiddles[k - 1] = Twiddle{wr, wi};
    const double oldWr = wr;
    wr = wr + (wr * wpr - wi * wpi);
    wi = wi * (wpr + 1.0) + oldWr * wpi;
  }
}

double WindowAsDouble[FRAME_LEN];
double LowWeightAsDouble[FFT_SIZE / 2 + 1];
double DctByChannel[NUM_CHANS + 1][NUM_CEPS + 1];
int FilterBankSplitBin;

void CreateDoubleTables() {
  for (int i = 0; i < FRAME_LEN; ++i) WindowAsDouble[i] = HammingWindow[i];
  LowWeightAsDouble[0] = 0.0;
  for (int k = 1; k <= FFT_SIZE / 2; ++k) LowWeightAsDouble[k] = LowWeight[k];
  for (int j = 0; j <= NUM_CHANS; ++j) {
    for (int i = 0; i <= NUM_CEPS; ++i) DctByChannel[j][i] = i > 0 && j > 0 ? DctTable[i][j] : 0.0;
  }
  const int bins = FFT_SIZE / 2;
  FilterBankSplitBin = bins + 1;
  int imbalance = bins;
  for (int k = 3; k <= bins; ++k) {
    const int difference = std::abs((k - 2) - (bins + 1 - k));
    if (lowBin[k] != lowBin[k - 1] && lowBin[k] >= 1 && difference < imbalance) {
      imbalance = difference;
      FilterBankSplitBin = k;
    }
  }
}

void SetFFTConsts() {
  const int n = FFT_SIZE;
  FFTSize = n;
  // 1e7 / SAMPLE_PERIOD is the sampling rate in Hz; divided by n, the bin spacing.
  FreqResolution = static_cast<float>(1e7 / (static_cast<double>(n * SAMPLE_PERIOD) * 700.0));
}

double MelOfBin(int k) {
  return 1127.0 * std::log(1.0 + (k - 1) * static_cast<double>(FreqResolution));
}

Vector CreateMelCentres() {
  Vector centres = CreateVector(NUM_CHANS + 1);
  double melMax = MelOfBin(FFTSize / 2 + 1);  // mel of the Nyquist line, 8000 Hz
  float step = static_cast<float>(1.0 / (NUM_CHANS + 1));
  for (int i = 1; i <= NUM_CHANS + 1; ++i)
    centres[i] = static_cast<float>((i * static_cast<double>(step)) * melMax);
  return centres;
}

int* CreateLoBin(int count, const Vector centres) {
  // Indexed 1..count, so one more slot than bins.
  int* bins = static_cast<int*>(std::malloc((static_cast<size_t>(count) + 1) * sizeof(int)));
  if (bins == nullptr) {
    ConsolePrint(LOW_BIN_ALLOCATION_FAILURE);
    EndProcess(1);
  }
  bins[0] = 0;
  // The channel cursor only moves upwards: bins are visited in rising mel order.
  // A bin whose mel value equals a centre exactly belongs below that centre.
  int c = 1;
  const int lastCentre = VectorSize(centres);
  for (int k = 1; k <= count; ++k) {
    float m = static_cast<float>(MelOfBin(k));
    while (c < lastCentre && centres[c] < m) ++c;
    bins[k] = c - 1;
  }
  return bins;
}

Vector CreateLowWeights(int count, const Vector centres, const int* bins) {
  Vector weights = CreateVector(count);
  for (int k = 1; k <= count; ++k) {
    int c = bins[k];
    double m = MelOfBin(k);
    double w;
    if (c > 0) {
      w = (centres[c + 1] - m) / (static_cast<double>(centres[c + 1]) - centres[c]);
    } else {
      w = (centres[1] - m) / centres[1];  // the first channel's lower edge is mel 0
    }
    weights[k] = static_cast<float>(w);
  }
  return weights;
}

void InitHammingWindow() {
  const double step = static_cast<float>(TWO_PI / (FRAME_LEN - 1));
  for (int i = 0; i < FRAME_LEN; ++i)
    HammingWindow[i] = static_cast<float>(0.54 - 0.46 * std::cos(i * step));
}

// Releases the tables of an earlier set-up, so that a repeated call (tests)
// replaces them instead of losing them.
static void ReleaseFrontEnd() {
  for (Vector* v : {&MelCentres, &LowWeight, &FrameVec, &CepVec, &FFTVec, &FbankVec}) {
    std::free(*v);
    *v = nullptr;
  }
  std::free(lowBin);
  lowBin = nullptr;
}

void InitFrontEnd() {
  ReleaseFrontEnd();
  SetFFTConsts();
  CepNorm = static_cast<float>(std::sqrt(2.0 / NUM_CHANS));
  DctStep = DCT_STEP;
  NumBins = FFTSize / 2;
  MelCentres = CreateMelCentres();
  lowBin = CreateLoBin(NumBins, MelCentres);
  LowWeight = CreateLowWeights(NumBins, MelCentres, lowBin);
  FrameVec = CreateVector(FRAME_LEN);
  CepVec = CreateVector(CEP_WORK_SIZE);
  FFTVec = CreateVector(FFTSize);
  FbankVec = CreateVector(NUM_CHANS);
  InitHammingWindow();
  CreateTwiddleTables();
  for (int i = 1; i <= NUM_CEPS; ++i) {
    for (int j = 1; j <= NUM_CHANS; ++j)
      DctTable[i][j] = static_cast<float>(std::cos(((j - 0.5) * static_cast<double>(DctStep)) * i));
  }
  CreateDoubleTables();
}

void EnsureFrontEnd() {
  static std::mutex building;
  std::lock_guard<std::mutex> guard(building);
  if (lowBin == nullptr) InitFrontEnd();
}
