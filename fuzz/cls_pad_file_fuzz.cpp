// File reception as a peer drives it: descriptor packets and data and resource chunks with any
// counts, indexes, sizes, codings and contents, sent over two pipes of this process through the
// packet layer's receiving side, with the file hook's answers taken from the input. Nothing may
// read or write out of bounds or leak, nothing may be written outside the receiving folder, and
// once both pipes are cleaned up the folder holds only files the hook was told of and kept.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/mem_codec.h"
#include "framework/mem_crypt.h"
#include "framework/mem_rle.h"
#include "framework/qv_core_error.h"
#include "net/cls_pad.h"
#include "net/cls_pad_file.h"
#include "net/cls_pipe.h"
#include "platform/os_files.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kMAX_PACKET = 8192;

// What each pipe's transport has waiting: the wire bytes the harness built for it.
struct Link {
  std::vector<u8> in;
  size_t at = 0;
};

CLS_PIPE* gPipes = nullptr;
CLS_PIPE* gPipe[2] = {nullptr, nullptr};
Link gLink[2];
std::string gFolder;
std::set<std::string> gKept;  // files the hook heard were complete and kept
u8 gAnswers = 0;              // bit 0: take offered files; bit 1: keep received ones (flipped per file)

Link& L(CLS_PIPE* p) { return p == gPipe[1] ? gLink[1] : gLink[0]; }

bool Read(CLS_PIPE* p, void* buffer, u16* length) {
  Link& l = L(p);
  const size_t n = std::min<size_t>(*length, l.in.size() - l.at);
  std::memcpy(buffer, l.in.data() + l.at, n);
  l.at += n;
  *length = u16(n);
  return n > 0;
}
bool Write(CLS_PIPE* p, const void*, u16*) { return CLS_PIPE_IS_OPEN(p); }
bool Count(CLS_PIPE* p, u16* count) {
  Link& l = L(p);
  *count = u16(std::min<size_t>(l.in.size() - l.at, 0xFFFF));
  return true;
}
i16 Done(CLS_PIPE*) { return 0; }

u32 Drop(void*, u32, void* data, u32, CLS_PIPE*) {
  MEM_DISPOSE_PTR(&data);
  return 0;
}

u32 FileHook(void*, i16 event, QVFSSPEC* file, u32, u32, CLS_PIPE*, u32 extraSize, void* extra) {
  if (!file || file->name[0] == 0) __builtin_trap();
  if (extraSize && !extra) __builtin_trap();
  if (extra && MEM_GET_SIZE_PTR(extra) < extraSize) __builtin_trap();
  if (event == kCLS_FILE_OFFERED) return gAnswers & 1;
  if (event != kCLS_FILE_RECEIVED) __builtin_trap();
  const u8 keep = (gAnswers >> 1) & 1;
  gAnswers ^= 2;
  // Kept under its name on disk, which the file layer spells in the host's encoding.
  std::string path;
  if (keep && FT_SPEC_TO_HOST_PATH(file, &path)) gKept.insert(std::filesystem::path(path).filename().string());
  return keep;
}

void Put32(std::vector<u8>& v, u32 x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(u8(x >> s));
}

// Reads little pieces of the input; past its end everything reads as zero.
struct Input {
  const uint8_t* data;
  size_t size, at = 0;
  bool More() const { return at < size; }
  u8 Byte() { return at < size ? data[at++] : 0; }
  u32 Bytes(int n) {
    u32 v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | Byte();
    return v;
  }
};

// The file each pipe's peer is sending: later chunks follow it unless the input says otherwise.
struct Sending {
  u32 code = 11, total = 320, count = 1, index = 1;
};
Sending gSending[2];

// One packet from the input. The first byte picks the pipe, the kind (descriptor, data chunk,
// resource chunk, any flags), the coding and whether the header follows the file being sent or
// takes its code, count, index and total from the input. Descriptors are built from a name and
// part sizes, or taken raw; payloads may be scrambled and run-length coded here, so that the
// decoding of well-formed chunks is reached as well as that of garbage.
void AddPacket(Input& in) {
  const u8 op = in.Byte();
  const u8 kind = op & 3;
  const u8 coding = (op >> 3) & 3;  // 0 none, 1 claimed RLE, 2 claimed Huffman, 3 RLE coded here
  const bool own = op & 0x20;
  const int which = (op >> 6) & 1;
  Sending& f = gSending[which];
  u32 flags = kind == 2 ? kCLS_PAD_F_FILE_RSRC : kind == 3 ? in.Bytes(2) : kCLS_PAD_F_FILE_DATA;
  if (coding == 1 || coding == 3) flags |= kCLS_PAD_F_RLE;
  if (coding == 2) flags |= kCLS_PAD_F_HUFFMAN;
  std::vector<u8> payload;
  if (kind == 0) {
    const u32 dataSize = in.Bytes(2), rsrcSize = in.Bytes(2);
    f.code = 11u + (in.Byte() & 1u);
    f.count = in.Byte();
    f.index = 1;
    f.total = 320 + dataSize + rsrcSize;
    payload.assign(320, 0);
    if (op & 0x80) {
      for (u8& b : payload) b = in.Byte();
    } else {
      for (int i = 0; i < 4; ++i) {
        payload[size_t(i)] = u8(dataSize >> (24 - 8 * i));
        payload[size_t(4 + i)] = u8(rsrcSize >> (24 - 8 * i));
      }
      payload[8] = in.Byte() % 36;
      for (u8 i = 0; i < payload[8]; ++i) payload[size_t(9 + i)] = in.Byte();
    }
    for (u8 extra = in.Byte() % 16; extra; --extra) payload.push_back(in.Byte());
  } else {
    const u32 n = in.Bytes(2) % (kMAX_PACKET - kCLS_PAD_HEADER - 64);
    for (u32 i = 0; i < n; ++i) payload.push_back(in.Byte());
    ++f.index;
  }
  u32 code = f.code, count = f.count, index = f.index, total = f.total;
  if (own) {
    code = 11 + (in.Byte() & 1);
    count = in.Byte();
    index = in.Byte();
    total = in.Bytes(3);
  }
  if (coding == 3 && !payload.empty()) {
    void* coded = nullptr;
    u32 codedSize = 0;
    if (MEM_RLE_ENCODE(payload.data(), u32(payload.size()), &coded, &codedSize) == kMEM_CODEC_DONE &&
        codedSize <= kMAX_PACKET - kCLS_PAD_HEADER)
      payload.assign(static_cast<u8*>(coded), static_cast<u8*>(coded) + codedSize);
    MEM_DISPOSE_PTR(&coded);
  }
  if (op & 4) {
    flags |= kCLS_PAD_F_SCRAMBLED;
    if (!payload.empty()) MEM_ENCRYPT(payload.data(), i32(payload.size()));
  }
  const u32 chunk = u32(payload.size());
  std::vector<u8>& v = gLink[which].in;
  v.insert(v.end(), 16, 0);
  for (u32 x : {kCLS_PAD_MAGIC, code, flags, std::max(total, chunk), chunk, count, index}) Put32(v, x);
  v.insert(v.end(), payload.begin(), payload.end());
}

void Init() {
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home) std::abort();
  // Every settings file the framework writes stays in the temporary home.
  setenv("XDG_CONFIG_HOME", home, 1);
  if (!_Mac_STARTUP(home)) std::abort();
  QVFSSPEC folder{};
  if (!CLS_PAD_FILE_GET_FOLDER(&folder) || !FT_SPEC_TO_HOST_PATH(&folder, &gFolder)) std::abort();
  // Everything reception writes must stay in here, and here is inside the temporary home.
  if (gFolder.rfind(home, 0) != 0) std::abort();
  for (CLS_PIPE*& p : gPipe) {
    p = CLS_PIPE_NEW(&gPipes, kCLS_PIPE_DUMMY, nullptr, nullptr, 0, 0);
    if (!p) std::abort();
    p->read = Read;
    p->write = Write;
    p->count = Count;
    p->writeDone = Done;
    p->createdMaxPacket = u16(kMAX_PACKET);
  }
}

// Seeds in the harness's packet language: a file as the packet layer's sender describes it (the
// descriptor in wire order), then its data and resource parts in chunks, plain or coded.
void PutBytes(FuzzBytes& v, u32 x, int n) {
  for (int i = n - 1; i >= 0; --i) v.push_back(u8(x >> (8 * i)));
}
FuzzBytes FileSeed(u8 answers, const char* name, u32 dataSize, u32 rsrcSize, u32 chunk, u8 chunkOp) {
  FuzzBytes v{answers};
  const u32 chunks = (dataSize + chunk - 1) / chunk + (rsrcSize + chunk - 1) / chunk;
  v.push_back(0x80);  // a descriptor taken as it stands
  PutBytes(v, dataSize, 2);
  PutBytes(v, rsrcSize, 2);
  v.push_back(0);                // code 11
  v.push_back(u8(1 + chunks));  // packets of the file
  CLS_FILE_DESC desc{};
  desc.dataSize = dataSize;
  desc.resourceSize = rsrcSize;
  desc.name[0] = u8(std::strlen(name));
  std::memcpy(desc.name + 1, name, desc.name[0]);
  desc.type = FOURCC("TEXT");
  desc.creator = FOURCC("TAVK");
  CLS_FILE_DESC_SWIXEL(&desc);
  const u8* d = reinterpret_cast<const u8*>(&desc);
  v.insert(v.end(), d, d + sizeof desc);
  v.push_back(0);  // no extra bytes
  for (const auto& [size, kind] : {std::pair<u32, u8>{dataSize, 1}, std::pair<u32, u8>{rsrcSize, 2}}) {
    for (u32 at = 0; at < size; at += chunk) {
      const u32 n = std::min(chunk, size - at);
      v.push_back(u8(chunkOp | kind));
      PutBytes(v, n, 2);
      for (u32 i = 0; i < n; ++i) v.push_back(u8("TAVIK received file "[(at + i) % 20]));
    }
  }
  return v;
}

void MakeSeeds() {
  FUZZ_SEED("one-chunk", FileSeed(3, "take.txt", 200, 0, 4096, 0));
  FUZZ_SEED("data-and-resource", FileSeed(3, "clip list", 3000, 700, 1024, 0));
  FUZZ_SEED("refused", FileSeed(0, "refused.txt", 100, 0, 4096, 0));
  FUZZ_SEED("not-kept", FileSeed(1, "dropped.txt", 100, 20, 4096, 0));
  FUZZ_SEED("rle-coded", FileSeed(3, "coded.txt", 2000, 0, 500, 0x18));
  FUZZ_SEED("scrambled", FileSeed(3, "secret.txt", 300, 0, 4096, 0x04));
}

}  // namespace

// Made once, before the first input, so that the leak check sees only what one input made.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Init();
  FUZZ_SEEDS_RUN(MakeSeeds);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Input in{data, size};
  gAnswers = in.Byte();
  gKept.clear();
  for (int i = 0; i < 2; ++i) {
    _CLS_PIPE_CLEANUP(gPipe[i]);
    gPipe[i]->flags = kCLS_PIPE_F_OPEN;
    gPipe[i]->maxPacket = kMAX_PACKET;
    gLink[i] = Link{};
    gSending[i] = Sending{};
  }
  for (int n = 0; n < 64 && in.More(); ++n) AddPacket(in);
  for (int pass = 0; pass < 1000; ++pass) {
    bool any = false;
    for (CLS_PIPE* p : gPipe) {
      if (!CLS_PIPE_IS_OPEN(p)) p->flags |= kCLS_PIPE_F_OPEN;
      any |= CLS_PROCESS_PIPE_PACKETS(p, Drop, FileHook, nullptr);
    }
    if (!any && gLink[0].at == gLink[0].in.size() && gLink[1].at == gLink[1].in.size()) break;
  }
  for (CLS_PIPE* p : gPipe) _CLS_PIPE_CLEANUP(p);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  // A file still in the folder was reported whole and kept; anything else should have gone.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(gFolder, ec)) {
    std::string name = e.path().filename().string();
    // The file layer's sidecars ("._NAME.rsrc", "._NAME.info") belong to the file they name.
    if (OS_FILE_IS_SIDECAR(name)) name = name.substr(2, name.rfind('.') - 2);
    if (!gKept.count(name)) __builtin_trap();
  }
  for (const auto& e : std::filesystem::directory_iterator(gFolder, ec)) std::filesystem::remove_all(e.path(), ec);
  return 0;
}
