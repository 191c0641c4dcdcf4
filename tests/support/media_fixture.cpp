/*
 * Builds ffmpeg command lines for small synthetic clips and hands them to MakeFixture, with {out}
 * standing for the output file. The source helpers yield the input options, a clip function adds
 * codec options and a file name, and MakeMedia puts the common flags in front. Files made from raw
 * bytes need no ffmpeg: TruncatedCopy reads a source and MakeBytesFile writes the result into
 * FixtureDir().
 */
#include "tests/support/media_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/fixture_dir.h"

namespace support {

namespace {

std::string Seconds(int seconds) { return std::to_string(seconds); }

std::string VideoSource(int seconds) {
    return "-f lavfi -i testsrc2=size=160x120:rate=25:duration=" + Seconds(seconds);
}

// The trailing -ac 2 turns the mono sine into stereo. ffmpeg applies an option to the next file
// named, so this text must follow the last input; before another -i it would count as an option of
// that input.
std::string AudioSource(int seconds) {
    return "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + Seconds(seconds) + " -ac 2";
}

}  // namespace

std::string MakeMedia(const std::string& name, const std::string& ffmpeg_args) {
    return MakeFixture(name, "ffmpeg -nostdin -y -loglevel error " + ffmpeg_args + " {out}");
}

// The length is part of the name, so 5 and 10 seconds give clip_5s.mp4 and clip_10s.mp4 and don't
// share one cached file.
std::string Mp4Clip(int seconds) {
    return MakeMedia("clip_" + Seconds(seconds) + "s.mp4",
                     VideoSource(seconds) + " " + AudioSource(seconds) +
                         " -c:v libx264 -preset veryfast -b:v 100k -pix_fmt yuv420p -c:a aac -b:a 32k");
}

std::string MpegPsClip(int seconds) {
    return MakeMedia("clip_" + Seconds(seconds) + "s.mpg", VideoSource(seconds) + " " + AudioSource(seconds) +
                                                               " -c:v mpeg2video -b:v 200k -c:a mp2 -b:a 64k -f mpeg");
}

std::string AviClip(int seconds) {
    return MakeMedia("clip_" + Seconds(seconds) + "s.avi", VideoSource(seconds) + " " + AudioSource(seconds) +
                                                               " -c:v mpeg4 -b:v 150k -c:a libmp3lame -b:a 32k");
}

std::string MkvClip(int seconds) {
    return MakeMedia("clip_" + Seconds(seconds) + "s.mkv",
                     VideoSource(seconds) + " " + AudioSource(seconds) +
                         " -c:v libx264 -preset veryfast -b:v 100k -pix_fmt yuv420p -c:a libvorbis -b:a 48k");
}

std::string Mp3Clip(int seconds) {
    return MakeMedia("clip_" + Seconds(seconds) + "s.mp3", AudioSource(seconds) + " -c:a libmp3lame -b:a 32k");
}

std::string WavClip(int seconds) {
    return MakeMedia("clip_" + Seconds(seconds) + "s.wav", AudioSource(seconds) + " -c:a pcm_s16le");
}

std::string RawH264Clip() {
    return MakeMedia("raw_5s.h264",
                     "-f lavfi -i testsrc2=size=160x120:rate=25:duration=5 -c:v libx264 -b:v 100k -f h264");
}

std::string MakeBytesFile(const std::string& name, const std::string& bytes) {
    const std::string path = FixtureDir() + "/" + name;
    // Written aside and renamed, so a test program running beside us never reads half a file.
    const std::string tmp = FixtureDir() + "/.tmp." + std::to_string(getpid()) + "." + name;
    {
        // The inner block closes the stream, and so flushes it, before the rename below makes the
        // file visible.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write fixture " + name);
    }
    // Both paths lie in one folder, so the rename replaces an older file in one step.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write fixture " + name);
    return path;
}

std::string TruncatedCopy(const std::string& source, const std::string& name, long bytes) {
    std::ifstream in(source, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read fixture " + source);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A limit of 100 cuts a 250-byte source to 100 bytes, while 400 leaves all 250.
    if (bytes < static_cast<long>(data.size())) data.resize(static_cast<size_t>(bytes));
    return MakeBytesFile(name, data);
}

}  // namespace support
