// "Dialog Answers.txt" is a file anyone with the settings folder can write: any bytes are read
// as its lines, and every answer that comes out is one the file could have said.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fuzz_seeds.h"
#include "ui/qv_dlg.h"

namespace {

void _SEEDS() {
  const std::string lines[] = {
      "2001 1000\n",
      "# the master's question\n2004 1 \"Slave is Running as Master, Switch to Slave Mode?\"\n2099 0\n",
      "5 6 \"caf\xc3\xa9\"\r\n\n70000 1\n12 3 \"open\n",
  };
  int n = 0;
  for (const std::string& l : lines) FUZZ_SEED(("answers-" + std::to_string(n++)).c_str(), l.data(), l.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<QVDLGANSWER> answers;
  std::vector<u32> bad;
  QV_DLG_PARSE_ANSWERS(data, size, &answers, &bad);
  std::size_t lines = 1;
  for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  if (answers.size() + bad.size() > lines) std::abort();
  for (const QVDLGANSWER& a : answers)
    if (a.text.size() > 255 || (!a.hasText && !a.text.empty())) std::abort();
  for (std::size_t i = 1; i < bad.size(); ++i)
    if (bad[i] <= bad[i - 1] || bad[i] > lines) std::abort();
  return 0;
}
