#pragma once

#include <fftw3.h>

#include <cstddef>

namespace qualt1::morse {

// A real-to-complex FFT of one size through FFTW (single precision): write the samples to in, execute, read
// the n / 2 + 1 bins from out.
struct RealFft {
    explicit RealFft(std::size_t n)
        : in(static_cast<float*>(fftwf_malloc(sizeof(float) * n))),
          out(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)))),
          plan(fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE))
    {
    }
    ~RealFft()
    {
        fftwf_destroy_plan(plan);
        fftwf_free(out);
        fftwf_free(in);
    }
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    void execute() { fftwf_execute(plan); }

    float* in;
    fftwf_complex* out;
    fftwf_plan plan;
};

}  // namespace qualt1::morse
