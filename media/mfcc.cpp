#include "media/mfcc.h"

#include <fftw3.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <new>

#include "platform/processor.h"
#include "platform/task_thread.h"

namespace media {

namespace {

constexpr double kTwoPi = 6.28318530717959;
constexpr double kPi = 3.14159265358979;
constexpr float kPreEmphasis = 0.97f;

// FFTW's planner keeps global state: plans are made and destroyed one at a time.
std::mutex& PlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

// Every step of the mel scale is rounded to single precision.
float Mel(int k, float fres) {
    const float f = static_cast<float>(k - 1) * fres;
    const float one_plus = 1 + f;
    const float ln = static_cast<float>(std::log(static_cast<double>(one_plus)));
    return 1127 * ln;
}

}  // namespace

// The first plan of a process costs a few milliseconds, as long as opening a media file: with a
// second processor it is made on a thread of its own while the caller goes on, and the first
// transform waits for it. The plan is the same either way.
struct CMFCC::Transform {
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;
    std::unique_ptr<platform::TaskThread> planner;
    bool ready = false;

    Transform() {
        in = static_cast<float*>(fftwf_malloc(sizeof(float) * kFftSize));
        out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kHalfSize + 1)));
        if (in == nullptr || out == nullptr) {
            Release();
            throw std::bad_alloc();
        }
        if (platform::ProcessorCount() >= 2) {
            planner = platform::TaskThread::Start([this] { Plan(); });
            if (planner) return;
        }
        Plan();
        if (plan == nullptr) {
            Release();
            throw std::bad_alloc();
        }
        ready = true;
    }
    ~Transform() {
        if (planner) planner->Join();
        Release();
    }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    void Plan() {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        plan = fftwf_plan_dft_r2c_1d(kFftSize, in, out, FFTW_ESTIMATE);
    }

    // Throws std::bad_alloc when no plan could be made.
    void Ready() {
        if (ready) return;
        if (planner) planner->Join();
        if (plan == nullptr) throw std::bad_alloc();
        ready = true;
    }

    void Release() {
        if (plan != nullptr) {
            std::lock_guard<std::mutex> lock(PlannerMutex());
            fftwf_destroy_plan(plan);
            plan = nullptr;
        }
        fftwf_free(in);
        fftwf_free(out);
        in = nullptr;
        out = nullptr;
    }
};

CMFCC::CMFCC() : transform_(new Transform) {
    window_[0] = 0;
    const float alpha = static_cast<float>(kTwoPi / (kFrameLength - 1));
    for (int i = 1; i <= kFrameLength; ++i) {
        const float angle = static_cast<float>(i - 1) * alpha;
        window_[i] = static_cast<float>(0.54 - 0.46 * std::cos(static_cast<double>(angle)));
    }

    const float fres = static_cast<float>(1.0e7 / (static_cast<double>(kSamplePeriod) * kFftSize * 700.0));
    const float mel_high = Mel(kHighBin + 1, fres);
    centres_.fill(0);
    for (int j = 1; j <= kFilters + 1; ++j) centres_[j] = mel_high * static_cast<float>(j) / (kFilters + 1);

    int ch = 1;
    lo_chan_[0] = -1;
    lo_wt_[0] = 0;
    for (int k = 1; k <= kHalfSize; ++k) {
        if (k < kLowBin || k > kHighBin) {
            lo_chan_[k] = -1;
            lo_wt_[k] = 0;
            continue;
        }
        const float mel = Mel(k, fres);
        while (ch <= kFilters + 1 && centres_[ch] < mel) ++ch;
        const int lo = ch - 1;
        lo_chan_[k] = lo;
        if (lo > 0) {
            lo_wt_[k] = (centres_[lo + 1] - mel) / (centres_[lo + 1] - centres_[lo]);
        } else {
            lo_wt_[k] = (centres_[1] - mel) / centres_[1];
        }
    }

    for (auto& row : cosines_) row.fill(0);
    for (int i = 1; i <= kCepstra; ++i) {
        // One rounding of i * pi / C; a rounded pi / C times i would round twice and move six of
        // the seventeen angles by a unit in the last place.
        const float g = static_cast<float>(i * (kPi / kFilters));
        for (int n = 1; n <= kFilters; ++n) {
            cosines_[i][n] = static_cast<float>(std::cos((n - 0.5) * static_cast<double>(g)));
        }
    }
    cep_norm_ = static_cast<float>(std::sqrt(2.0 / kFilters));
}

CMFCC::~CMFCC() = default;

void CMFCC::PreparePlanner() {
    // x86-64's probe is an instruction; elsewhere FFTW may read files that a box hides.
    if (!platform::kX86_64) return;
    float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * kFftSize));
    auto* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kHalfSize + 1)));
    if (in != nullptr && out != nullptr) {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        fftwf_plan plan = fftwf_plan_dft_r2c_1d(kFftSize, in, out, FFTW_ESTIMATE);
        if (plan != nullptr) fftwf_destroy_plan(plan);
    }
    fftwf_free(in);
    fftwf_free(out);
}

int CMFCC::AnalyseBlock(const int16_t* samples, size_t count, std::vector<FrameEnergies>* frames) {
    const long n = static_cast<long>(count / kFrameStep) - 1;
    if (n < 1) return 0;
    transform_->Ready();
    for (long f = 0; f < n; ++f) {
        FrameEnergies e;
        FrameEnergy(samples + f * kFrameStep, &e);
        frames->push_back(e);
    }
    return static_cast<int>(n);
}

void CMFCC::FrameEnergy(const int16_t* samples, FrameEnergies* out) {
    // x[1..8192] lives at in[0..8191]. Pre-emphasis runs from the end backwards, so every x[i - 1]
    // it reads is still the sample itself: one pass straight from the samples gives the same values.
    float* x = transform_->in;
    for (int i = 1; i < kFrameLength; ++i) {
        const float emphasised = static_cast<float>(samples[i]) - static_cast<float>(samples[i - 1]) * kPreEmphasis;
        x[i] = emphasised * window_[i + 1];
    }
    // 1 - 0.97f is 0.029999971, the single-precision complement.
    const float first = static_cast<float>(samples[0]) * (1 - kPreEmphasis);
    x[0] = first * window_[1];
    for (int i = kFrameLength; i < kFftSize; ++i) x[i] = 0;

    fftwf_execute(transform_->plan);

    // Bin k (1-based) is frequency k - 1, FFTW's out[k - 1].
    float bank[kFilters + 2] = {};
    for (int k = kLowBin; k <= kHighBin; ++k) {
        const float re = transform_->out[k - 1][0];
        const float im = transform_->out[k - 1][1];
        const float sum = re * re + im * im;
        const float m = std::sqrt(sum);  // the correctly rounded root, as through double
        const float p = m * m;
        const int bin = lo_chan_[k];
        const float t = lo_wt_[k] * p;
        if (bin > 0) bank[bin] += t;
        if (bin < kFilters) bank[bin + 1] += p - t;
    }
    for (int n = 1; n <= kFilters; ++n) {
        const float v = bank[n] < 1.0f ? 1.0f : bank[n];
        (*out)[n - 1] = static_cast<float>(std::log(static_cast<double>(v)));
    }
}

void CMFCC::Cepstrum(const FrameEnergies& v, std::array<float, kCepstra + 1>* c) const {
    (*c)[0] = 0;
    for (int i = 1; i <= kCepstra; ++i) {
        float sum = 0;
        for (int n = 1; n <= kFilters; ++n) sum += v[n - 1] * cosines_[i][n];
        (*c)[i] = sum * cep_norm_;
    }
}

namespace {

// The regression over four frames on each side, weights 1..4, without normalisation.
void Difference(const std::vector<CMFCC::FrameEnergies>& in, size_t c, CMFCC::FrameEnergies* out) {
    for (int n = 0; n < CMFCC::kFilters; ++n) {
        (*out)[n] = 4 * in[c + 4][n] + 3 * in[c + 3][n] + 2 * in[c + 2][n] + in[c + 1][n] - in[c - 1][n] -
                    2 * in[c - 2][n] - 3 * in[c - 3][n] - 4 * in[c - 4][n];
    }
}

}  // namespace

bool CMFCC::BuildAudioWords(const std::vector<FrameEnergies>& frames, std::vector<uint32_t>* words) const {
    words->clear();
    const size_t m = frames.size();
    if (m <= 2 * kEdgeFrames) return true;
    try {
        // d1[c] for c = 4 .. M - 5; the other entries stay unused.
        std::vector<FrameEnergies> d1(m);
        for (size_t c = 4; c + 4 < m; ++c) Difference(frames, c, &d1[c]);
        words->reserve(m - 2 * kEdgeFrames);
        std::array<float, kCepstra + 1> e1;
        std::array<float, kCepstra + 1> e2;
        FrameEnergies d2;
        for (size_t c = kEdgeFrames; c + kEdgeFrames < m; ++c) {
            Difference(d1, c, &d2);
            Cepstrum(d1[c], &e1);
            Cepstrum(d2, &e2);
            uint32_t word = 0;
            for (int t = 0; t < 16; ++t) {
                if (e1[t + 2] - e1[t + 1] > 0) word |= 1u << t;
                if (e2[t + 2] - e2[t + 1] > 0) word |= 1u << (16 + t);
            }
            words->push_back(word);
        }
    } catch (const std::bad_alloc&) {
        words->clear();
        return false;
    }
    return true;
}

}  // namespace media
