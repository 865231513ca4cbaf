// An ALSA configuration of a test's own, so that no test ever opens a sound card: ALSA reads only
// the file ALSA_CONFIG_PATH names. Devices:
//   "default"  a file PCM over null writing default.raw
//   "tfile"    a file PCM over null writing out.raw (raw 16-bit samples in machine order)
//   "fixed"    a plug PCM over a file PCM writing fixed.raw that takes 44.1 kHz stereo only
//   "cap"      a capture PCM reading in.raw
// Set it before the first ALSA call of the process (ALSA reads its configuration once).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_home.h"

inline std::string TestAlsaConfigText(const std::string& dir) {
  return "pcm.default { type file slave.pcm \"null\" file \"" + dir + "/default.raw\" format \"raw\" }\n"
         "pcm.tfile { type file slave.pcm \"null\" file \"" + dir + "/out.raw\" format \"raw\"\n"
         "  hint { show on description \"Test file output\" ioid Output } }\n"
         "pcm.fixedfile { type file slave.pcm \"null\" file \"" + dir + "/fixed.raw\" format \"raw\" }\n"
         "pcm.fixed { type plug slave { pcm \"fixedfile\" rate 44100 format S16_LE channels 2 }\n"
         "  hint { show on description \"Test output at 44.1 kHz\" ioid Output } }\n"
         "pcm.cap { type file slave.pcm \"null\" file \"/dev/null\" infile \"" + dir + "/in.raw\" format \"raw\"\n"
         "  hint { show on description \"Test capture\" ioid Input } }\n"
         "pcm.null { type null }\n";
}

class TestAlsaConfig {
 public:
  TestAlsaConfig() {
    char tmpl[] = "/tmp/tavik-alsa-XXXXXX";
    dir_ = MakeTempHome(tmpl) ? tmpl : "/tmp";
    std::ofstream(Path("asound.conf")) << TestAlsaConfigText(dir_);
    setenv("ALSA_CONFIG_PATH", Path("asound.conf").c_str(), 1);
  }
  ~TestAlsaConfig() {
    unsetenv("ALSA_CONFIG_PATH");
    RemoveTempHome(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Removes what the devices wrote.
  void Clear() const {
    for (const char* n : {"default.raw", "out.raw", "fixed.raw"}) std::filesystem::remove(Path(n));
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};
