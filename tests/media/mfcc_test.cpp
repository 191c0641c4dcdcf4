#include "media/mfcc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

using media::CMFCC;
using Frames = std::vector<CMFCC::FrameEnergies>;

TEST(Mfcc, FramesPerBlock) {
    struct Case {
        size_t samples;
        int frames;
    };
    const Case cases[] = {{20000, 4}, {10000, 1}, {12000, 2}, {8000, 1}, {7999, 0}, {4000, 0}, {0, 0}};
    CMFCC mfcc;
    const std::vector<int16_t> audio(20000, 100);
    for (const Case& c : cases) {
        Frames frames(3);  // frames are appended to what is there
        EXPECT_EQ(c.frames, mfcc.AnalyseBlock(audio.data(), c.samples, &frames)) << c.samples;
        EXPECT_EQ(3u + c.frames, frames.size()) << c.samples;
    }
}

TEST(Mfcc, WordsPerFrameCount) {
    struct Case {
        size_t frames;
        size_t words;
    };
    const Case cases[] = {{20, 4}, {16, 0}, {17, 1}, {188 + 16, 188}, {8, 0}, {0, 0}};
    CMFCC mfcc;
    for (const Case& c : cases) {
        CMFCC::FrameEnergies e;
        e.fill(1.5f);
        std::vector<uint32_t> words(7, 1);  // cleared first
        ASSERT_TRUE(mfcc.BuildAudioWords(Frames(c.frames, e), &words));
        EXPECT_EQ(c.words, words.size()) << c.frames;
    }
}

TEST(Mfcc, SilenceGivesZeroEnergiesAndZeroWords) {
    CMFCC mfcc;
    const std::vector<int16_t> silence(20000, 0);
    Frames frames;
    for (int block = 0; block < 5; ++block) mfcc.AnalyseBlock(silence.data(), silence.size(), &frames);
    ASSERT_EQ(20u, frames.size());
    for (const auto& f : frames) {
        for (float v : f) EXPECT_EQ(0.0f, v);
    }
    std::vector<uint32_t> words;
    ASSERT_TRUE(mfcc.BuildAudioWords(frames, &words));
    EXPECT_EQ(std::vector<uint32_t>(4, 0u), words);
}

// A tone at the centre of a filter: that filter holds (almost) all of the windowed, pre-emphasised
// tone's power, on the scale of the unnormalised transform.
TEST(Mfcc, ToneAtAFilterCentreFillsThatFilter) {
    const double fres = 1.0e7 / (625.0 * 8192 * 700);
    const double mel_high = 1127 * std::log(1 + 1740 * fres);
    const double amplitude = 10000;
    CMFCC mfcc;
    for (int filter : {3, 10, 20, 30}) {
        const double hz = 700 * (std::exp(mel_high * filter / 33 / 1127) - 1);
        std::vector<int16_t> tone(8000);
        for (size_t i = 0; i < tone.size(); ++i) {
            tone[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 16000)));
        }
        Frames frames;
        ASSERT_EQ(1, mfcc.AnalyseBlock(tone.data(), tone.size(), &frames));
        const auto& e = frames[0];
        int best = 0;
        for (int n = 1; n < 32; ++n) {
            if (e[n] > e[best]) best = n;
        }
        EXPECT_EQ(filter, best + 1) << hz;
        // Parseval over the positive half: N/2 * sum(y^2), y = tone * |pre-emphasis| * window.
        const double w = 2 * M_PI * hz / 16000;
        const double emphasis = 1 - 2 * 0.97 * std::cos(w) + 0.97 * 0.97;
        double window_power = 0;
        for (int i = 0; i < 8000; ++i) {
            const double h = 0.54 - 0.46 * std::cos(2 * M_PI * i / 7999);
            window_power += h * h;
        }
        const double expected = std::log(4096 * amplitude * amplitude / 2 * emphasis * window_power);
        EXPECT_NEAR(expected, e[filter - 1], 0.1) << hz;
        EXPECT_LT(e[filter] + 2, e[filter - 1]) << hz;  // neighbours far below
        EXPECT_LT(e[filter - 2] + 2, e[filter - 1]) << hz;
    }
}

// Energies a*c*v + b*c^2*v over frames c, with v the 5th cosine basis vector: the first difference
// follows the sign of a, the second that of b, and only cepstral coefficient 5 stands out, so bits
// 3/4 (first difference) and 19/20 (second difference) are fixed.
TEST(Mfcc, WordBitsFollowTheCepstralSlopes) {
    struct Case {
        float a, b;
    };
    const Case cases[] = {{1000, 1}, {1000, -1}, {-1000, 1}, {-1000, -1}};
    CMFCC mfcc;
    for (const Case& k : cases) {
        Frames frames(24);
        for (int c = 0; c < 24; ++c) {
            for (int n = 1; n <= 32; ++n) {
                const double v = std::cos((n - 0.5) * 5 * M_PI / 32);
                frames[c][n - 1] = static_cast<float>((k.a * c + k.b * c * c) * v + 20);
            }
        }
        std::vector<uint32_t> words;
        ASSERT_TRUE(mfcc.BuildAudioWords(frames, &words));
        ASSERT_EQ(8u, words.size());
        for (uint32_t word : words) {
            EXPECT_EQ(k.a > 0, (word >> 3) & 1) << std::hex << word;
            EXPECT_EQ(k.a < 0, (word >> 4) & 1) << std::hex << word;
            EXPECT_EQ(k.b > 0, (word >> 19) & 1) << std::hex << word;
            EXPECT_EQ(k.b < 0, (word >> 20) & 1) << std::hex << word;
        }
    }
}

// Reversing time negates the first difference and keeps the second: the low halves of the words
// flip, the high halves stay, and the word order reverses.
TEST(Mfcc, TimeReversalFlipsOnlyTheFirstDifferenceBits) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 8) % 10000) / 1000.0f;
    };
    Frames frames(40);
    for (auto& f : frames) {
        for (float& v : f) v = next();
    }
    Frames reversed(frames.rbegin(), frames.rend());
    CMFCC mfcc;
    std::vector<uint32_t> forward, backward;
    ASSERT_TRUE(mfcc.BuildAudioWords(frames, &forward));
    ASSERT_TRUE(mfcc.BuildAudioWords(reversed, &backward));
    ASSERT_EQ(24u, forward.size());
    ASSERT_EQ(24u, backward.size());
    for (size_t i = 0; i < forward.size(); ++i) {
        const uint32_t b = backward[forward.size() - 1 - i];
        EXPECT_EQ(forward[i] & 0xffffu, ~b & 0xffffu) << i;
        EXPECT_EQ(forward[i] >> 16, b >> 16) << i;
    }
}

// Energies that make the first difference of frame 8 exactly v (frame 9 = v, all others 0), with v
// chosen so that cepstral coefficients t + 1 and t + 2 agree in exact arithmetic: bit t then rests
// on the last bits of the cosine table, cos((n - 0.5) * g_i) with g_i = i * pi / 32 rounded once to
// single precision, and the single-precision sum.
TEST(Mfcc, NearTiesFollowTheCosineTable) {
    float table[18][33];
    double exact[18][33];
    for (int i = 1; i <= 17; ++i) {
        const float g = static_cast<float>(i * (M_PI / 32));
        for (int n = 1; n <= 32; ++n) {
            table[i][n] = static_cast<float>(std::cos((n - 0.5) * g));
            exact[i][n] = std::cos((n - 0.5) * i * M_PI / 32);
        }
    }
    uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) % 20001) / 1000.0 - 10.0;
    };
    CMFCC mfcc;
    for (int t = 0; t < 16; ++t) {
        for (int trial = 0; trial < 12; ++trial) {
            double v[33], d[33], dd = 0, vd = 0;
            for (int n = 1; n <= 32; ++n) {
                v[n] = next();
                d[n] = exact[t + 2][n] - exact[t + 1][n];
                dd += d[n] * d[n];
                vd += v[n] * d[n];
            }
            Frames frames(17);
            for (auto& f : frames) f.fill(0);
            float c1 = 0, c2 = 0;
            for (int n = 1; n <= 32; ++n) {
                const float x = static_cast<float>(v[n] - vd / dd * d[n]);
                frames[9][n - 1] = x;
                c1 += x * table[t + 1][n];
                c2 += x * table[t + 2][n];
            }
            const bool expected = c2 * 0.25f - c1 * 0.25f > 0;
            std::vector<uint32_t> words;
            ASSERT_TRUE(mfcc.BuildAudioWords(frames, &words));
            ASSERT_EQ(1u, words.size());
            EXPECT_EQ(expected, (words[0] >> t) & 1) << "bit " << t << ", trial " << trial;
        }
    }
}

// Analysers made and dropped on several threads at once (the transform planner is shared) give
// the same energies as one made alone.
TEST(Mfcc, AnalysersOnSeveralThreadsAgree) {
    std::vector<int16_t> audio(20000);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    Frames expected;
    CMFCC().AnalyseBlock(audio.data(), audio.size(), &expected);
    std::vector<Frames> got(6);
    std::vector<std::thread> threads;
    for (Frames& out : got) {
        threads.emplace_back([&audio, &out] {
            for (int round = 0; round < 5; ++round) {
                out.clear();
                CMFCC mfcc;
                mfcc.AnalyseBlock(audio.data(), audio.size(), &out);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const Frames& out : got) EXPECT_EQ(expected, out);
}

}  // namespace
