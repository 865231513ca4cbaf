// Object URL texts from settings and peers: any bytes go through the field reader for every key and
// style, the field writer, the masked copy and the path names. Nothing may read past the text's
// room, every written text must stay terminated within 499 characters, and no password may
// survive masking.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/qv_app.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qv_fs_obj_share.h"
#include "platform/os_folders.h"
#include "platform/os_process.h"
#include "support/fuzz_seeds.h"

namespace {

void _Check(bool ok) {
  if (!ok) std::abort();
}

// Never runs a real program, whatever the input names.
int _NoRun(const std::vector<std::string>&, const std::string&, int*, void*) { return 1; }

void _CheckText(const char* url) { _Check(strnlen(url, kOBJURL_MAX + 1) <= kOBJURL_MAX); }

}  // namespace

// Seeds: object URLs as the program's field writer builds them (a file on a share with a user and
// password, a local volume path, a home-folder file), behind the key byte.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OS_PROCESS_SET_RUNNER(_NoRun, nullptr);
  OS_VOLUME_SET_MOUNT_ROOT("");  // no mount root: no mount point is ever made
  FUZZ_SEEDS_RUN([] {
    const std::pair<u32, const char*> share[] = {{kOBJURL_HOST, "media-server"}, {kOBJURL_USER, "playout"},
                                                 {kOBJURL_PASSWORD, "secret"},   {kOBJURL_PATH, "clips/news"},
                                                 {kOBJURL_FILE, "take.mov"},    {kOBJURL_EXTENSION, "mov"}};
    const std::pair<u32, const char*> local[] = {{kOBJURL_VOLUME, "Media"}, {kOBJURL_FILE, "Clip 0"}};
    const std::pair<u32, const char*> home[] = {{kOBJURL_HOME, "1"}, {kOBJURL_FILE, "Devices"}};
    int n = 0;
    for (const auto& set : {std::vector(std::begin(share), std::end(share)), std::vector(std::begin(local), std::end(local)),
                            std::vector(std::begin(home), std::end(home))}) {
      OBJURL url{};
      for (const auto& [key, text] : set) {
        Str255 value;
        value[0] = u8(std::strlen(text));
        std::memcpy(value + 1, text, value[0]);
        QV_FS_OBJ_OBJURL_SET_VAL(url, key, value);
      }
      FUZZ_SEED(("url-" + std::to_string(n++)).c_str(), FUZZ_PREFIXED({u8(kOBJURL_FILE)}, url, std::strlen(url)));
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the key and value split; the rest is the text. A room filled to the brim
  // with no terminator at all is a case of its own.
  const u8 pick = data[0];
  ++data;
  --size;
  char room[kOBJURL_MAX + 1];
  std::size_t n = size < sizeof room ? size : sizeof room;
  std::memcpy(room, data, n);
  if (n < sizeof room) room[n] = 0;

  Str255 out;
  for (u32 id = 0; id <= 19; ++id)
    for (u32 style = 0; style <= 3; ++style) {
      if (QV_FS_OBJ_OBJURL_GET_VAL(room, id, style, out)) _Check(out[0] > 0);
      else _Check(out[0] == 0);
    }
  for (u32 style = 0; style <= 3; ++style)
    for (u8 alt = 0; alt <= 1; ++alt) QV_FS_OBJ_OBJURL_GET_PATHNAME2(room, style, out, 1, alt);

  OBJURL masked;
  QV_FS_OBJ_OBJURL_MASKED(room, masked);
  _CheckText(masked);
  if (QV_FS_OBJ_OBJURL_GET_VAL(masked, kOBJURL_PASSWORD, 0, out))
    for (u32 i = 1; i <= out[0]; ++i) _Check(out[i] == '*' || out[i] == '[' || out[i] == ']');

  // Write a field: the value is the input's tail, cut to 255.
  OBJURL url;
  std::memcpy(url, room, n < sizeof url ? n : sizeof url);
  url[n < sizeof url - 1 ? n : sizeof url - 1] = 0;
  Str255 value;
  std::size_t vl = size > 255 ? 255 : size;
  value[0] = u8(vl);
  std::memcpy(value + 1, data + size - vl, vl);
  QV_FS_OBJ_OBJURL_SET_VAL(url, pick % 20, value);
  _CheckText(url);
  QV_FS_OBJ_OBJURL_SET_VAL(url, pick % 20, reinterpret_cast<const u8*>("\0"));
  _CheckText(url);

  OBJURL joined;
  if (QV_FS_OBJ_OBJURL_CONCAT(room, url, joined)) _CheckText(joined);
  return 0;
}
