// Large benchmark inputs, made on the fly with sox, lame and ffmpeg and cached
// in the build tree, and the processor time that benchmarks print beside wall time.
#pragma once

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <sys/resource.h>

// User and system time of this process (all its threads) or of its waited-for children.
inline double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The path of the input `name` in the cache, made once by `make`, which
// writes the file at the partial path it is given (the name with ".part"
// before its extension, which tools may read its format from); exits when
// it cannot be made.
inline std::string CachedInput(const std::string& name, const std::function<bool(const std::string& partial)>& make) {
  const boost::filesystem::path path = boost::filesystem::path(TEVARO_BENCH_CACHE) / name;
  if (boost::filesystem::exists(path)) return path.string();
  boost::filesystem::create_directories(TEVARO_BENCH_CACHE);
  const boost::filesystem::path partial =
      path.parent_path() / (path.stem().string() + ".part" + path.extension().string());
  std::cerr << "Making " << path.string() << " (once)...\n";
  if (!make(partial.string())) {
    std::cerr << "could not make " << path.string() << "\n";
    std::exit(1);
  }
  boost::filesystem::rename(partial, path);
  return path.string();
}

// Whether a shell command succeeded.
inline bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A 128 kbit/s joint-stereo MP3 of `seconds` of music-like material (plucked
// tones that decay, over pink noise, the chord plucked again every 4 seconds).
inline std::string MusicMp3(const std::string& name, int seconds) {
  return CachedInput(name, [seconds](const std::string& partial) {
    const int repeats = static_cast<int>(std::ceil(seconds / 4.0)) - 1;
    return Run(
        "sox -D -n -r 44100 -c 2 -b 16 -t wav - synth 4 pinknoise pluck mix 220 pluck mix 277 "
        "pluck mix 330 pluck mix 440 gain -6 repeat " +
        std::to_string(repeats) + " trim 0 " + std::to_string(seconds) + " | lame --quiet -m j -b 128 - '" + partial +
        "'");
  });
}

// The 60-minute one.
inline std::string SixtyMinuteMp3() { return MusicMp3("sixty_minutes_128k_music.mp3", 3600); }

// A 60-minute 128 kbit/s stereo AAC-LC m4a of music-like material (chords
// of several tones that decay on every beat, over noise): one minute encoded
// by ffmpeg, looped to an hour by stream copy.
inline std::string SixtyMinuteAac() {
  return CachedInput("sixty_minutes_music_128k.m4a", [](const std::string& partial) {
    const std::string minute = std::string(TEVARO_BENCH_CACHE) + "/one_minute_music_128k.aac";
    // The left chord changes every 2 s; the right one beats a quarter of a second later.
    const std::string root =
        "220*pow(2,(5*eq(mod(floor(t/2),4),1)+7*eq(mod(floor(t/2),4),2)+3*eq(mod(floor(t/2),4),3))/12)";
    const std::string left = "exp(-4*mod(t,0.5))*0.2*(sin(2*PI*" + root +
                             "*t)+0.7*sin(2*PI*330*t)+0.5*sin(2*PI*554.37*t)+0.3*sin(2*PI*880*t))"
                             "+0.03*(2*random(0)-1)";
    const std::string right =
        "exp(-3*mod(t+0.25,0.5))*0.2*(sin(2*PI*165*t)+0.6*sin(2*PI*440*t)+0.4*sin(2*PI*659.25*t))"
        "+0.03*(2*random(1)-1)";
    return Run("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc='" + left + "|" + right +
               "':s=44100:d=60\" -c:a aac -b:a 128k -f adts '" + minute +
               "' && ffmpeg -nostdin -v error -y -stream_loop 59 -i '" + minute + "' -c copy '" + partial + "'");
  });
}
