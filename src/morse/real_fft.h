#pragma once

#include <fftw3.h>

#include <cstddef>
#include <mutex>

namespace qualt1::morse {

// FFTW's planner is not thread-safe: every plan is made and destroyed under this lock.
inline std::mutex& fftPlannerLock()
{
    static std::mutex lock;
    return lock;
}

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
            const std::lock_guard lock(fftPlannerLock());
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
    static fftwf_plan makePlan(std::size_t n, float* in, fftwf_complex* out)
    {
        const std::lock_guard lock(fftPlannerLock());
        return fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    }
};

// Its inverse: write the n / 2 + 1 bins to in, execute, read n samples (n times the signal) from out.
struct InverseRealFft {
    explicit InverseRealFft(std::size_t n)
        : in(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)))),
          out(static_cast<float*>(fftwf_malloc(sizeof(float) * n))),
          plan(makePlan(n, in, out))
    {
    }
    ~InverseRealFft()
    {
        {
            const std::lock_guard lock(fftPlannerLock());
            fftwf_destroy_plan(plan);
        }
        fftwf_free(out);
        fftwf_free(in);
    }
    InverseRealFft(const InverseRealFft&) = delete;
    InverseRealFft& operator=(const InverseRealFft&) = delete;

    void execute() { fftwf_execute(plan); }

    fftwf_complex* in;
    float* out;
    fftwf_plan plan;

private:
    static fftwf_plan makePlan(std::size_t n, fftwf_complex* in, float* out)
    {
        const std::lock_guard lock(fftPlannerLock());
        return fftwf_plan_dft_c2r_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    }
};

}  // namespace qualt1::morse
