#pragma once

#include <fftw3.h>

#include <cstddef>
#include <mutex>

namespace qualt1::morse {

// A real-to-complex FFT of one size through FFTW (single precision): write the samples to in, execute, read
// the n / 2 + 1 bins from out. Plans are made and destroyed under one lock, since FFTW's planner is not
// thread-safe and the window decodes a recording and live audio in threads of their own; executing needs none.
struct RealFft {
    explicit RealFft(std::size_t n)
        : in(static_cast<float*>(fftwf_malloc(sizeof(float) * n))),
          out(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)))),
          plan(makePlan(n, in, out))
    {
    }
    ~RealFft()
    {
        {
            const std::lock_guard lock(plannerLock());
            fftwf_destroy_plan(plan);
        }
        fftwf_free(out);
        fftwf_free(in);
    }
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    void execute() { fftwf_execute(plan); }

    float* in;
    fftwf_complex* out;
    fftwf_plan plan;

private:
    static std::mutex& plannerLock()
    {
        static std::mutex lock;
        return lock;
    }
    static fftwf_plan makePlan(std::size_t n, float* in, fftwf_complex* out)
    {
        const std::lock_guard lock(plannerLock());
        return fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    }
};

}  // namespace qualt1::morse
