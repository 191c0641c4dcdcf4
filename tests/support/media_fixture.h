// Small media files generated with the ffmpeg command-line tool at test time and cached in
// FixtureDir(). Video is testsrc2 at 160x120 and 25 fps, audio a 440 Hz sine at 44100 Hz stereo,
// at low bitrates, so that every file stays a few tens of kilobytes.
#ifndef OSTREL_TESTS_SUPPORT_MEDIA_FIXTURE_H
#define OSTREL_TESTS_SUPPORT_MEDIA_FIXTURE_H

#include <string>

namespace support {

// Any generated file: runs `ffmpeg -nostdin -y -loglevel error ARGS <out>` once, where `name`
// (its extension picks the container) must be unique for these arguments.
std::string MakeMedia(const std::string& name, const std::string& ffmpeg_args);

// Ready-made clips of `seconds` seconds.
std::string Mp4Clip(int seconds = 5);     // H.264 + AAC in MP4
std::string MpegPsClip(int seconds = 5);  // MPEG-2 video + MP2 in an MPEG-2 program stream (.mpg)
std::string AviClip(int seconds = 5);     // MPEG-4 part 2 + MP3 in AVI
std::string MkvClip(int seconds = 5);     // H.264 + Vorbis in Matroska
std::string Mp3Clip(int seconds = 5);     // audio only
std::string WavClip(int seconds = 5);     // audio only, 16-bit PCM
// A raw H.264 stream of 5 s, without container (so without a duration).
std::string RawH264Clip();

// A file of the given bytes (garbage, truncated media ...), written afresh by each call.
std::string MakeBytesFile(const std::string& name, const std::string& bytes);

// The first `bytes` bytes of `source`, as a new cached file.
std::string TruncatedCopy(const std::string& source, const std::string& name, long bytes);

}  // namespace support

#endif
