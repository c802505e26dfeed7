// Real FFT of FFTSize points through one complex FFT of half the length.
//
// Layout (1-based vector v, N = FFTSize, M = N / 2):
// - ComplexFFT reads complex value m from v[2m+1] (real) and v[2m+2] (imaginary).
// - RealFFT takes real value x_j from v[j+1] and leaves the spectrum
//   X_k = sum_j x_j e^(+2 pi i jk / N) packed as: v[1] = X_0 (real), v[2] = 0
//   (the line at N / 2 is not kept), v[2k+1], v[2k+2] = Re, Im of X_k.
// Angles, twiddle factors and every intermediate are double; each value
// written back to the vector is rounded to float.
#include <cmath>

#include "frontend/frontend.h"

void ComplexFFT(Vector v, int inverse) {
  const int n = FFTSize;
  const int half = n / 2;

  // Bit-reversal permutation of the complex values.
  int j = 1;
  for (int i = 1; i < n; i += 2) {
    if (j > i) {
      float t = v[j];
      v[j] = v[i];
      v[i] = t;
      t = v[j + 1];
      v[j + 1] = v[i + 1];
      v[i + 1] = t;
    }
    int m = half;
    while (m >= 2 && j > m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }

  // Butterfly stages; the twiddle factor advances by a recurrence, so each
  // stage needs two sines and no table.
  for (int span = 2; span < n; span *= 2) {
    double theta = TWO_PI / span;
    if (inverse != 0) theta = -theta;
    double s = std::sin(0.5 * theta);
    double wpr = -2.0 * s * s;
    double wpi = std::sin(theta);
    double wr = 1.0;
    double wi = 0.0;
    for (int m = 1; m < span; m += 2) {
      for (int i = m; i <= n; i += 2 * span) {
        int k = i + span;
        double tr = wr * v[k] - wi * v[k + 1];
        double ti = wr * v[k + 1] + wi * v[k];
        v[k] = static_cast<float>(v[i] - tr);
        v[k + 1] = static_cast<float>(v[i + 1] - ti);
        v[i] = static_cast<float>(v[i] + tr);
        v[i + 1] = static_cast<float>(v[i + 1] + ti);
      }
      double oldWr = wr;
      wr = wr + (wr * wpr - wi * wpi);
      wi = wi * (wpr + 1.0) + oldWr * wpi;
    }
  }

  if (inverse != 0) {
    for (int i = 1; i <= n; ++i) v[i] = static_cast<float>(v[i] / static_cast<double>(half));
  }
}

void RealFFT(Vector v) {
  const int n = FFTSize;
  double theta = TWO_PI / n;
  ComplexFFT(v, 0);
  // v now holds Z_k, the half-length transform of z_m = x_2m + i x_2m+1; the
  // split stage separates the two interleaved real transforms.
  double s = std::sin(0.5 * theta);
  double wpr = -2.0 * s * s;
  double wpi = std::sin(theta);
  double wr = 1.0 + wpr;
  double wi = wpi;
  for (int k = 1; k < n / 4; ++k) {
    int p = 2 * k + 1;      // X_k
    int q = n - 2 * k + 1;  // its partner X_(M-k)
    double h1r = 0.5 * (v[p] + static_cast<double>(v[q]));
    double h1i = 0.5 * (v[p + 1] - static_cast<double>(v[q + 1]));
    double h2r = 0.5 * (v[p + 1] + static_cast<double>(v[q + 1]));
    double h2i = -0.5 * (v[p] - static_cast<double>(v[q]));
    double u = wr * h2i + wi * h2r;
    v[p] = static_cast<float>((h1r + wr * h2r) - wi * h2i);
    v[p + 1] = static_cast<float>(h1i + u);
    v[q] = static_cast<float>((h1r - wr * h2r) + wi * h2i);
    v[q + 1] = static_cast<float>(u - h1i);
    double oldWr = wr;
    wr = wr + (wr * wpr - wi * wpi);
    wi = wi * (wpr + 1.0) + oldWr * wpi;
  }
  // X_(N/4) is its own partner and already in place.
  v[1] = static_cast<float>(v[1] + static_cast<double>(v[2]));
  v[2] = 0.0f;
}
