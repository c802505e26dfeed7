// ALSA pointed at files for the tests: a private configuration whose default
// PCM captures the bytes of an input file and writes what is played to an
// output file, both at once rather than in real time, on no sound hardware.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/test_support.h"

// Selects the file PCM through ALSA_CONFIG_PATH (and clears HMM_ALSA_PCM) for
// the lifetime of the object; the variables are restored afterwards.
class FilePcm {
 public:
  // input: the bytes capture returns, from the first at every open.
  explicit FilePcm(const std::string& input)
      : savedConfig_(Get("ALSA_CONFIG_PATH")), savedPcm_(Get("HMM_ALSA_PCM")) {
    WriteFile(Input(), input);
    WriteFile(Config(),
              "pcm.null { type null }\n"
              "pcm.!default { type asym; capture.pcm \"capture\"; playback.pcm \"playback\" }\n"
              "pcm.capture { type file; slave.pcm \"null\"; infile \"" + Input() +
                  "\"; file \"/dev/null\"; format raw }\n"
                  "pcm.playback { type file; slave.pcm \"null\"; file \"" + Output() + "\"; format raw }\n");
    setenv("ALSA_CONFIG_PATH", Config().c_str(), 1);
    unsetenv("HMM_ALSA_PCM");
  }
  ~FilePcm() {
    Restore("ALSA_CONFIG_PATH", savedConfig_);
    Restore("HMM_ALSA_PCM", savedPcm_);
  }
  FilePcm(const FilePcm&) = delete;
  FilePcm& operator=(const FilePcm&) = delete;

  std::string Input() const { return dir_.File("input.raw"); }
  std::string Output() const { return dir_.File("played.raw"); }
  std::string Config() const { return dir_.File("asound.conf"); }
  // What playback wrote; empty when nothing was opened for playback.
  std::string Played() const {
    try {
      return ReadFile(Output());
    } catch (...) {
      return "";
    }
  }

 private:
  static std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  TempDir dir_;
  std::optional<std::string> savedConfig_;
  std::optional<std::string> savedPcm_;
};

