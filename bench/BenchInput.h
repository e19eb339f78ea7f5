// Large benchmark inputs, made on the fly with sox and lame and cached in
// the build tree.
#pragma once

#include <cstdlib>
#include <iostream>
#include <string>

#include <boost/filesystem/operations.hpp>

// A 60-minute 128 kbit/s joint-stereo MP3 of music-like material (plucked
// tones that decay, over pink noise, the chord plucked again every 4 seconds);
// exits when it cannot be made.
inline std::string SixtyMinuteMp3() {
  const std::string path = std::string(TEVARO_BENCH_CACHE) + "/sixty_minutes_128k_music.mp3";
  if (boost::filesystem::exists(path)) return path;
  boost::filesystem::create_directories(TEVARO_BENCH_CACHE);
  const std::string partial = path + ".part";
  const std::string command = "sox -D -n -r 44100 -c 2 -b 16 -t wav - synth 4 pinknoise pluck mix 220 pluck mix 277 "
                              "pluck mix 330 pluck mix 440 gain -6 repeat 899 | "
                              "lame --quiet -m j -b 128 - '" + partial + "' && mv '" + partial + "' '" + path + "'";
  std::cerr << "Making " << path << " (once)...\n";
  if (std::system(command.c_str()) != 0) {
    std::cerr << "could not make the input\n";
    std::exit(1);
  }
  return path;
}

// A 60-minute 128 kbit/s stereo AAC-LC m4a: one minute encoded by ffmpeg,
// looped to an hour by stream copy; exits when it cannot be made.
inline std::string SixtyMinuteAac() {
  const std::string path = std::string(TEVARO_BENCH_CACHE) + "/sixty_minutes_128k.m4a";
  if (boost::filesystem::exists(path)) return path;
  boost::filesystem::create_directories(TEVARO_BENCH_CACHE);
  const std::string minute = std::string(TEVARO_BENCH_CACHE) + "/one_minute_128k.aac";
  const std::string partial = path + ".part.m4a";
  const std::string command =
      "sox -R -D -n -r 44100 -c 2 -b 16 -t wav - synth 60 pinknoise sine 220-3520 gain -12 | "
      "ffmpeg -nostdin -v error -y -f wav -i - -c:a aac -b:a 128k -f adts '" + minute + "' && "
      "ffmpeg -nostdin -v error -y -stream_loop 59 -i '" + minute + "' -c copy '" + partial + "' && mv '" +
      partial + "' '" + path + "'";
  std::cerr << "Making " << path << " (once)...\n";
  if (std::system(command.c_str()) != 0) {
    std::cerr << "could not make the input\n";
    std::exit(1);
  }
  return path;
}
