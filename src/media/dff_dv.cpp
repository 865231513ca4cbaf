// Raw DV files ('dvc!') and growing DV files with a "LEITCH" header ('ldv1'): description from
// the first frame, frame reads with the frame's audio and metadata, and (LEITCH) the separately
// stored audio put back into each frame as it is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/mem_obj.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_file.h"
#include "framework/qvd.h"
#include "media/dff_formats.h"
#include "media/dv_std.h"

namespace {

constexpr u32 kDV_HEAD_MAX = 576000;      // enough for the largest DVCPRO HD frame
constexpr u32 kLDV_HEADER = 180;          // the file header
constexpr u32 kLDV_RECORD_HEADERS = 120;  // two 60-byte record headers per frame
// The 180-byte file header plus the first 60-byte record header.
constexpr u32 kLDV_FIRST_VIDEO = 240;
constexpr u32 kLDV_GROWTH_AUDIO = 7740;   // audio and headers per frame assumed by the growth check

u32 LE32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// The reader's state kept in dff->buffer: the metadata of the last frame read.
DV_FRAME_META* _META(DFF* dff) {
  // Allocated on first use and then kept, so the pointer stays the same between frames; null when
  // memory runs out.
  if (!dff->buffer) dff->buffer = MEM_NEW_PTR(sizeof(DV_FRAME_META), kMEM_CLEAR);
  return static_cast<DV_FRAME_META*>(dff->buffer);
}

// The object's audio buffer (in dff->index), three frames' worth of the largest frame seen.
u16* _AUDIO_BUFFER(DFF* dff, u32 bytes) {
  u32 have = dff->index ? MEM_GET_SIZE_PTR(dff->index) : 0;
  // The old block is reused while it is large enough. Growing it discards the contents and makes
  // earlier pointers into it invalid.
  if (have >= 3 * bytes) return static_cast<u16*>(dff->index);
  MEM_DISPOSE_PTR(&dff->index);
  dff->index = MEM_NEW_PTR(3 * bytes, kMEM_CLEAR);
  return static_cast<u16*>(dff->index);
}

u32 _READ_FLAGS(const DFF* dff) {
  // The block is the refcon: a read dropped by a close gives it back; a reported one leaves it to
  // the read event.
  u32 f = kQV_FSFILE_AT_POSITION | kQV_FSFILE_NO_WAIT | kQV_FSFILE_NO_CACHE | kQV_FSFILE_DROP_RELEASES_REFCON;
  if (dff->flags & kDFF_READ_ON_WORKER) f |= kQV_FSFILE_ON_WORKER;
  return f;
}

MEMOBJ* _BLOCK(DFF* dff, u64 bytes) {
  // MEM_OBJ_NEW gets a 32-bit size, so larger requests are refused here instead of being cut by
  // the cast.
  if (!bytes || bytes > 0xFFFFFFFFull) return nullptr;
  return MEM_OBJ_NEW(&dff->pool, u32(bytes), (dff->flags & kDFF_LOCKED_BLOCKS) ? u32(kMEMOBJ_HARDWIRE) : 0u);
}

// Takes over the caller's reference to the block. On success it travels with the read as its
// refcon; on failure it is dropped here, so the caller must not release it again. A null block
// just gives false, which lets the result of _BLOCK be passed straight in.
bool _QUEUE_READ(DFF* dff, MEMOBJ* block, u64 bytes, u64 at) {
  if (!block) return false;
  if (QV_FS_FILE_READ(dff->fs, MEM_OBJ_GET_BASE(block), bytes, at, _READ_FLAGS(dff), std::uintptr_t(block)))
    return true;
  MEM_OBJ_REFCOUNT_DEC(&block);
  return false;
}

}  // namespace

// ---- shared with the other readers ----

bool _DFF_HEAD_READ(DFF* dff, u64 at, void* buffer, u32 count, u32* got) {
  // Blocking read through a descriptor of its own, opened by path, so it does not depend on
  // dff->fs. False means fewer than count bytes came, but got still tells how many leading bytes
  // of the buffer are valid.
  std::string path;
  if (got) *got = 0;
  if (!FT_SPEC_TO_HOST_PATH(&dff->file, &path)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  u32 done = 0;
  while (done < count) {
    // pread may return less than asked, so the loop carries on from done; end of file and errors
    // both end it.
    const ssize_t n = ::pread(fd, static_cast<u8*>(buffer) + done, count - done, off_t(at + done));
    if (n <= 0) break;
    done += u32(n);
  }
  ::close(fd);
  if (got) *got = done;
  return done == count;
}

// Returns 0 for an unresolved path, a failed stat or anything but a regular file, which the
// describing functions then reject as too small.
u64 _DFF_FILE_SIZE(DFF* dff) {
  std::string path;
  struct stat st {};
  if (!FT_SPEC_TO_HOST_PATH(&dff->file, &path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return u64(st.st_size);
}

// ---- raw DV ----

bool _DFF_DV_DESCRIBE(DFF* dff) {
  const u64 size = _DFF_FILE_SIZE(dff);
  if (size < kDV_FRAME_525) return false;
  const u32 n = size < kDV_HEAD_MAX ? u32(size) : kDV_HEAD_MAX;
  std::vector<u8> head;
  try {
    head.resize(n);
  } catch (...) {
    return false;
  }
  u32 got = 0;
  // The return value is ignored on purpose: got bounds what is examined, and a short read may
  // still hold a whole frame.
  _DFF_HEAD_READ(dff, 0, head.data(), n, &got);
  // Filled as a copy and stored only at the end, so a failure leaves the object's description as
  // it was.
  DATADESCRIPTION d = dff->description;
  if (!DV_STD_FRAME2DATADESCRIPTION(head.data(), got, &d) || !d.bytesPerFrame) return false;
  d.dataSize = size;
  // Whole division leaves out a cut last frame: 300000 bytes at 120000 per frame count as 2.
  d.sampleCount = size / d.bytesPerFrame;
  QVD_MAKE_FROM_FRAMES(&d.duration, u32(d.sampleCount > 0xFFFFFFFFull ? 0xFFFFFFFFull : d.sampleCount));
  dff->description = d;
  return true;
}

u32 _DFF_DV_READ_CPFS_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32, std::uintptr_t d, i32 result,
                           void* refcon, std::uintptr_t) {
  auto* dff = static_cast<DFF*>(refcon);
  if (event == kQV_FSFILE_EV_OPENED)
    return _DFF_FILE_READ_MSG(file, event, data, bytes, d, _DFF_DV_DESCRIBE(dff) ? 0 : -1, dff);
  if (event == kQV_FSFILE_EV_READ && result == 0 && data && bytes >= kDV_FRAME_525) {
    auto* frame = static_cast<u8*>(data);
    DV_FRAME_META* meta = _META(dff);
    // A copy again, so what one frame says of itself does not alter the description of the file.
    DATADESCRIPTION fd = dff->description;
    if (meta && DV_STD_FRAME2DATADESCRIPTION(frame, bytes, &fd) && fd.audioBytesPerFrame) {
      DV_STD_SCAN_FOR_METADATA(frame, bytes, meta);
      // 16-bit stereo, whatever the frame stores.
      const u32 audioBytes = fd.samplesPerFrame * 4;
      if (u16* audio = _AUDIO_BUFFER(dff, audioBytes)) {
        DATADESCRIPTION ad{};
        DV_STD_EXTRACT_AUDIO_SAMPLES(false, frame, bytes, audio, nullptr, nullptr, &fd, &ad);
        // The audio lies in the object's own buffer, which the next frame overwrites, so a
        // receiver must use or copy it during the call. This event comes before the one for the
        // frame itself.
        _DFF_CALL_HOOK(dff, kDFF_EV_DV_AUDIO, std::uintptr_t(audio), audioBytes, 0, std::uintptr_t(meta));
      }
    }
  }
  return _DFF_FILE_READ_MSG(file, event, data, bytes, d, result, dff);
}

bool _DFF_DV_READ_SAMPLES(DFF* dff, u64 first, u64 count) {
  if (!dff || !dff->fs) return false;
  const u64 per = dff->description.bytesPerSample;
  // Checking first against sampleCount here keeps the subtraction below from wrapping.
  if (!per || !count || first >= dff->description.sampleCount) return false;
  // Requests past the end are shortened: of 100 frames, asking for 5 from frame 98 reads 2.
  if (count > dff->description.sampleCount - first) count = dff->description.sampleCount - first;
  return _QUEUE_READ(dff, _BLOCK(dff, count * per), count * per, first * per);
}

// ---- LEITCH DV ----

namespace {

// One record is a header, the video, a second header and the audio. With 144000 video and 7680
// audio bytes that makes 151800, so frame 1 has its video at 240 + 151800 = 152040.
u64 _LDV_RECORD(const DFF* dff) {
  return u64(dff->description.bytesPerFrame) + dff->description.audioBytesPerFrame + kLDV_RECORD_HEADERS;
}
u64 _LDV_VIDEO_AT(const DFF* dff, u64 frame) { return kLDV_FIRST_VIDEO + frame * _LDV_RECORD(dff); }

// Marks on blocks read: which half of a record they hold.
constexpr u32 kLDV_VIDEO = 1, kLDV_AUDIO = 2;

// A frame whose video is being read or waits for its audio. It holds its own reference to the
// video block, and only one can exist per object.
struct LdvPending {
  MEMOBJ* video;
  u32 videoBytes;
  u64 frame;
};

}  // namespace

bool _DFF_LDV_DESCRIBE(DFF* dff) {
  const u64 size = _DFF_FILE_SIZE(dff);
  if (size < kLDV_HEADER) return false;
  u8 h[kLDV_HEADER];
  if (!_DFF_HEAD_READ(dff, 0, h, kLDV_HEADER, nullptr)) return false;
  if (strncasecmp(reinterpret_cast<const char*>(h), "LEITCH", 6) != 0 || LE32(h + 12) != 60) return false;
  const u32 frames = LE32(h + 92);
  std::vector<u8> frame(288000, 0);
  u32 got = 0;
  _DFF_HEAD_READ(dff, kLDV_FIRST_VIDEO, frame.data(), u32(frame.size()), &got);
  if (got < kDV_FRAME_525) return false;
  // The top bit of byte 3 marks a 625-line frame, which is larger, so the 525-line minimum checked
  // above is not enough for it.
  if ((frame[3] & 0x80) && got < kDV_FRAME_625) return false;
  // The audio is stored apart from the frame, so the mux call runs without samples but with 48 kHz
  // 16-bit stereo settings. It has to come first, because the description is taken from the buffer
  // it works on.
  DV_STD_MUX_AUDIO_SAMPLES(frame.data(), got, nullptr, 48000u << 16, 2, 16, false, 0);
  DATADESCRIPTION d = dff->description;
  if (!DV_STD_FRAME2DATADESCRIPTION(frame.data(), got, &d) || !d.bytesPerFrame) return false;
  d.sampleCount = frames;
  d.dataSize = size;
  QVD_MAKE_FROM_FRAMES(&d.duration, frames);
  dff->description = d;
  // A mismatch is only reported; the description stands, with the frame count from the header.
  if ((size - kLDV_HEADER) / (u64(d.bytesPerFrame) + kLDV_GROWTH_AUDIO) != frames) {
    // The name is a Pascal string: its first byte is the length.
    std::string name(reinterpret_cast<const char*>(dff->file.name + 1), dff->file.name[0]);
    QV_CORE_MESSAGE_C("[DFF] File still growing", 0, name.c_str(), "DFF", 0, 1);
  }
  return true;
}

bool _DFF_LDV_READ_AUDIO_SAMPLES(DFF* dff, u64 first) {
  const u32 bytes = dff->description.audioBytesPerFrame;
  MEMOBJ* block = _BLOCK(dff, bytes);
  if (!block) return false;
  // The mark must be set before the read is queued, since the hook tells the two halves apart by
  // it.
  MEM_OBJ_SET_REFCON(block, kLDV_AUDIO);
  // Skips the video and the 60-byte header before the audio: for frame 0 with 144000 video bytes
  // that is 240 + 144000 + 60 = 144300.
  return _QUEUE_READ(dff, block, bytes, _LDV_VIDEO_AT(dff, first) + dff->description.bytesPerFrame + 60);
}

// First channel's samples then the second's become first/second pairs.
void _DFF_LDV_INTERLEAVE_AUDIO_SAMPLES(DFF*, MEMOBJ* audio, u32 bytes) {
  auto* s = static_cast<u16*>(MEM_OBJ_GET_BASE(audio));
  const u32 n = bytes / 4;
  // A separate copy is needed because writing pairs in place would overwrite samples not yet
  // moved. With 8 bytes n is 2, and a0 a1 b0 b1 becomes a0 b0 a1 b1.
  std::vector<u16> t(size_t(n) * 2);
  for (u32 i = 0; i < n; i++) t[2 * i] = s[i], t[2 * i + 1] = s[n + i];
  std::memcpy(s, t.data(), t.size() * 2);
}

// Starts the first of two chained reads; the hook queues the audio once the video is in. Refused
// while another frame is pending.
bool _DFF_LDV_READ_SAMPLES(DFF* dff, u64 first, u64 count) {
  if (!dff || !dff->fs || dff->pendingVideo || !count) return false;
  const u32 per = dff->description.bytesPerFrame;
  if (!per) return false;
  MEMOBJ* block = _BLOCK(dff, u64(per) * count);
  if (!block) return false;
  MEM_OBJ_SET_REFCON(block, kLDV_VIDEO);
  auto* p = static_cast<LdvPending*>(MEM_NEW_PTR(sizeof(LdvPending), kMEM_CLEAR));
  if (!p) {
    MEM_OBJ_REFCOUNT_DEC(&block);
    return false;
  }
  p->frame = first;
  // Set before the read is queued, because the hook finds the frame through it on completion.
  dff->pendingVideo = p;
  MEM_OBJ_REFCOUNT_INC(block);  // the pending frame's own reference
  p->video = block;
  if (_QUEUE_READ(dff, block, per, _LDV_VIDEO_AT(dff, first))) return true;
  // _QUEUE_READ has already dropped the read's reference, so only the pending one is left to
  // release.
  MEM_OBJ_REFCOUNT_DEC(&p->video);
  MEM_DISPOSE_PTR(&dff->pendingVideo);
  return false;
}

u32 _DFF_LDV_READ_CPFS_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32, std::uintptr_t d, i32 result,
                            void* refcon, std::uintptr_t) {
  auto* dff = static_cast<DFF*>(refcon);
  if (event == kQV_FSFILE_EV_OPENED)
    return _DFF_FILE_READ_MSG(file, event, data, bytes, d, _DFF_LDV_DESCRIBE(dff) ? 0 : -1, dff);
  auto* p = static_cast<LdvPending*>(dff->pendingVideo);
  auto* block = reinterpret_cast<MEMOBJ*>(d);
  if (event != kQV_FSFILE_EV_READ || !p || !block || result != 0)
    return _DFF_FILE_READ_MSG(file, event, data, bytes, d, result, dff);
  if (MEM_OBJ_GET_REFCON(block) == kLDV_VIDEO && block == p->video) {
    p->videoBytes = bytes;
    if (_DFF_LDV_READ_AUDIO_SAMPLES(dff, p->frame)) {
      MEM_OBJ_REFCOUNT_DEC(&block);  // the read's reference; the pending one stays
      // The video event is not passed on; the frame is reported once, after its audio has been put
      // in.
      return 1;
    }
    // No audio read could be queued, so the frame goes on without its stored audio. The pending
    // reference is given up, while the read's own travels on in d.
    MEM_OBJ_REFCOUNT_DEC(&p->video);
    MEM_DISPOSE_PTR(&dff->pendingVideo);
    return _DFF_FILE_READ_MSG(file, event, data, bytes, d, result, dff);
  }
  if (MEM_OBJ_GET_REFCON(block) == kLDV_AUDIO) {
    _DFF_LDV_INTERLEAVE_AUDIO_SAMPLES(dff, block, bytes);
    MEMOBJ* video = p->video;
    const DATADESCRIPTION& ds = dff->description;
    // Four bytes make one stereo sample pair, so 7680 bytes give 1920; the limit keeps the count
    // within i16.
    const i16 spf = i16(bytes / 4 < 0x7FFF ? bytes / 4 : 0x7FFF);
    DV_STD_MUX_AUDIO_SAMPLES(static_cast<u8*>(MEM_OBJ_GET_BASE(video)), p->videoBytes,
                             static_cast<u16*>(MEM_OBJ_GET_BASE(block)), ds.sampleRate, ds.channels, ds.bitsPerSample, false, spf);
    // The audio block may go only now, after the mux has used its samples.
    MEM_OBJ_REFCOUNT_DEC(&block);
    // Copied out, like video above, because p is gone after the next line. Clearing the pending
    // frame before the event goes on lets its receiver start the next read at once.
    const u32 videoBytes = p->videoBytes;
    MEM_DISPOSE_PTR(&dff->pendingVideo);
    // The pending reference travels as the read's.
    return _DFF_FILE_READ_MSG(file, event, MEM_OBJ_GET_BASE(video), videoBytes, std::uintptr_t(video), 0, dff);
  }
  return _DFF_FILE_READ_MSG(file, event, data, bytes, d, result, dff);
}
