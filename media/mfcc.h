// The audio analyser: log mel filter-bank energies of quarter-second frames of 16 kHz mono audio,
// and the fingerprint words derived from the energies of all frames.
#ifndef OSTREL_MEDIA_MFCC_H
#define OSTREL_MEDIA_MFCC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace media {

class CMFCC {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kSamplePeriod = 625;  // in units of 100 ns
    static constexpr int kFrameLength = 8000;  // 0.5 s
    static constexpr int kFrameStep = 4000;    // 0.25 s
    static constexpr int kFftSize = 8192;
    static constexpr int kHalfSize = kFftSize / 2;
    static constexpr int kFilters = 32;
    static constexpr int kCepstra = 17;
    static constexpr int kLowBin = 2;
    static constexpr int kHighBin = 1740;  // trunc(3400 Hz / Nyquist * half size)
    // Frames at each end that only feed the time differences and get no word of their own.
    static constexpr int kEdgeFrames = 8;

    // The log energies of one frame, filter 1 first.
    using FrameEnergies = std::array<float, kFilters>;

    CMFCC();
    virtual ~CMFCC();

    // Makes and drops the transform's plan once, so that processes forked afterwards find the
    // planner's choice made: their plan is the same and costs a fraction. Does nothing where
    // the planner's processor probe could see more inside a job's box than outside it.
    static void PreparePlanner();
    CMFCC(const CMFCC&) = delete;
    CMFCC& operator=(const CMFCC&) = delete;

    // Appends the energies of the frames starting at samples 0, 4000, 8000, ... of the block:
    // count / 4000 - 1 frames (none when that is below 1). Returns how many were appended.
    // Throws std::bad_alloc when memory runs out.
    int AnalyseBlock(const int16_t* samples, size_t count, std::vector<FrameEnergies>* frames);

    // One word per frame from frame 8 to frame M - 9: M - 16 words, none when M <= 16.
    // False only when memory runs out.
    bool BuildAudioWords(const std::vector<FrameEnergies>& frames, std::vector<uint32_t>* words) const;

private:
    struct Transform;

    void FrameEnergy(const int16_t* x, FrameEnergies* out);
    void Cepstrum(const FrameEnergies& v, std::array<float, kCepstra + 1>* c) const;

    // Tables, 1-based as the analysis is written (index 0 unused).
    std::array<float, kFrameLength + 1> window_;
    std::array<float, kFilters + 2> centres_;
    std::array<int, kHalfSize + 1> lo_chan_;
    std::array<float, kHalfSize + 1> lo_wt_;
    std::array<std::array<float, kFilters + 1>, kCepstra + 1> cosines_;
    float cep_norm_;

    std::unique_ptr<Transform> transform_;  // the FFTW plan and its buffers
};

}  // namespace media

#endif
