// Any bytes as a Deko template or as the generator's reply stream: the first byte picks which.
// A template is loaded into a slot (and unloaded again); a reply stream is fed to the reply
// parser with a command queued and awaited, as the send machine would.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/cls.h"
#include "peripherals/deko.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

void Hook(DEKO*, u32, u32, void*) {}

// One connection over a loop pipe for the program's life; it is never idled.
DEKO* Deko() {
  static DEKO* d = [] {
    FUZZ_FRAMEWORK_START();
    CLS_INIT();
    DekoSettings s;
    DEKO_INIT_PREFS(&s);
    DEKO* made = DEKO_NEW(&s, Hook, nullptr);
    if (!made) abort();
    return made;
  }();
  return d;
}

}  // namespace

// Seeds: templates as the tests write them, and the replies of an accepting and a refusing
// generator.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Deko();
  FUZZ_SEEDS_RUN([] {
    const std::string t1 = "12 7\r\n3\tHello\n0\tWorld\n9\t\n", t2 = "5\n4\tfirst\n0\tmore\n";
    FUZZ_SEED("template", FUZZ_PREFIXED({0}, t1.data(), t1.size()));
    FUZZ_SEED("template-2", FUZZ_PREFIXED({0}, t2.data(), t2.size()));
    FUZZ_SEED("accepted", FuzzBytes{1, '*', '\r', '\n'});
    FUZZ_SEED("refused", FuzzBytes{1, 'E', 'R', 'R', '\r', '\n', '*', '\n'});
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DEKO* d = Deko();
  if (size < 1 || size > 65536) return 0;
  if (data[0] & 1) {
    d->queue.push_back(DekoEntry{kDEKO_RECALL, 1, "Y\\1000\xF8\\\\\r\n", 1});
    d->waiting = 1;
    _DEKO_FEED(d, data + 1, u32(size - 1));
  } else {
    DEKO_LOAD_FILE(d, 1, nullptr, data + 1, u32(size - 1));
    DEKO_UNLOAD_FILE(d, 1);
  }
  // As it was before the input: nothing queued or awaited, no fields, no reply begun.
  d->queue.clear();
  d->waiting = 0;
  d->counted = 0;
  d->reply[0] = 0;
  d->fields.clear();
  return 0;
}
