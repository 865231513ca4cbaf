// The audio codec list. Compressors come from the host's component registry in its order; their
// options are the compressor's own parameters, read back from a converter opened for the purpose
// after the user has had the chance to change them in its dialog.
#include "streams/codec.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/str.h"
#include "platform/os_sndconv.h"

namespace {

// Codec buffers of the decoders: an owner, a free mark and the coder's state.
typedef struct CodecBuffer {
  struct CodecBuffer* next;
  struct CodecBuffer* prev;
  CodecDecoder* owner;
  u8 free;
  u8 state[5];
} CodecBuffer;

CodecDecoder* gDecoders = nullptr;
CodecBuffer* gBuffers = nullptr;

void _SET(CodecEntry* e, u16 type, u32 code, const char* name, const char* description, u32 flags) {
  e->type = type;
  e->code = code;
  e->kind = 1;
  QV_PSTR_FROM_C(e->name, name, 33);
  QV_PSTR_FROM_C(e->description, description, 255);
  e->flags = flags;
}

// Capability flags of a compressor from its component flags.
u32 _CAPABILITIES(u32 componentFlags) {
  u32 flags = kCODEC_ALLOWS_MONO;
  if (componentFlags & kOS_SCOM_8BIT_INPUT) flags |= kCODEC_ALLOWS_8BIT;
  if (componentFlags & kOS_SCOM_16BIT_INPUT) flags |= kCODEC_ALLOWS_16BIT;
  if (componentFlags & kOS_SCOM_STEREO_INPUT) flags |= kCODEC_ALLOWS_STEREO;
  if (componentFlags & kOS_SCOM_FLAG_17) flags |= 16;
  if (!(componentFlags & kOS_SCOM_FLAG_23)) flags |= 32;
  return flags;
}

// The compressor's current parameters into the settings: kept when they fit, else none.
void _READ_OPTIONS(OS_SNDCONV* conv, CodecSettings* settings) {
  u32 length = 0;
  if (OS_SNDCONV_GET_INFO(conv, kOS_SNDCONV_PARAMS, nullptr, &length) != kOS_SNDCONV_OK) return;
  if (length > kCODEC_MAX_OPTIONS) {
    settings->optionLength = 0;
    return;
  }
  u32 room = kCODEC_MAX_OPTIONS;
  if (OS_SNDCONV_GET_INFO(conv, kOS_SNDCONV_PARAMS, settings->options, &room) != kOS_SNDCONV_OK) return;
  settings->optionLength = u16(length);
}

void _EDIT_COMPRESSOR(u32 code, CodecSettings* settings) {
  const OS_SNDFORMAT plain{FOURCC("twos"), 1, 16, 44100u << 16};
  OS_SNDFORMAT coded = plain;
  coded.format = code;
  OS_SNDCONV* conv = nullptr;
  if (OS_SNDCONV_OPEN(&plain, &coded, &conv) != kOS_SNDCONV_OK) return;
  if (settings->optionLength > kCODEC_MAX_OPTIONS) settings->optionLength = 0;  // a damaged record
  if (settings->optionLength)
    OS_SNDCONV_SET_INFO(conv, kOS_SNDCONV_PARAMS, settings->options, settings->optionLength);
  u32 offers = 0, size = 4;
  if (OS_SNDCONV_GET_INFO(conv, kOS_SNDCONV_OPTIONS, &offers, &size) == kOS_SNDCONV_OK && offers)
    OS_SNDCONV_OPTIONS_DIALOG(conv);
  _READ_OPTIONS(conv, settings);
  OS_SNDCONV_CLOSE(&conv);
}

}  // namespace

bool CODEC_GET_LIST(u32 kind, CodecEntry** list, u16* count) {
  if (list) *list = nullptr;
  if (count) *count = 0;
  const u16 compressors = kind == 1 ? OS_SCOM_COUNT() : 0;
  const u32 room = 1 + (kind == 1 ? 4 + (compressors ? 1 + compressors : 0) : 0);
  auto* entries = static_cast<CodecEntry*>(MEM_NEW_PTR(u32(room * sizeof(CodecEntry)), kMEM_CLEAR));
  if (!entries) return false;
  u16 n = 0;
  _SET(&entries[n], kCODEC_NONE, FOURCC("NONE"), "None", "No Compression", 0xFFFFFFFFu);
  entries[n++].kind = kind;
  if (kind == 1) {
    _SET(&entries[n++], kCODEC_SEPARATOR, 0, "-", "", 0);
    _SET(&entries[n++], kCODEC_BUILT_IN, FOURCC("HUFF"), "Huffman", "7-bit Huffman Compression", 0xFFFFFFFFu);
    _SET(&entries[n++], kCODEC_BUILT_IN, FOURCC("DELA"), "Delay", "Simple Delay", 0xFFFFFFFFu);
    _SET(&entries[n++], kCODEC_BUILT_IN, FOURCC("REVS"), "Reverse", "Reverse Effect, used for synchronizing",
         0xFFFFFFFFu);
    bool separated = false;
    for (u16 i = 0; i < compressors; ++i) {
      OS_SCOM c;
      if (!OS_SCOM_GET(i, &c)) break;  // the registry shrank meanwhile
      if (!separated) {
        _SET(&entries[n++], kCODEC_SEPARATOR, 0, "-", "", 0);
        separated = true;
      }
      _SET(&entries[n++], kCODEC_COMPRESSOR, c.subtype, c.name, c.info, _CAPABILITIES(c.flags));
    }
  }
  if (count) *count = n;
  if (list)
    *list = entries;
  else
    MEM_DISPOSE_PTR(&entries);
  return n > 0;
}

void CODEC_DISPOSE_LIST(CodecEntry** list) {
  if (list) MEM_DISPOSE_PTR(list);
}

u8 CODEC_CONFIG(u16 type, u32 code, CodecSettings* settings) {
  if (!settings) return 1;
  settings->type = type;
  settings->code = code;
  // Option bytes belong to one compressor: another entry, or another code of the same type,
  // does not take them.
  if (type != settings->lastType || code != settings->lastCode) settings->optionLength = 0;
  if (type == kCODEC_COMPRESSOR) _EDIT_COMPRESSOR(code, settings);
  settings->lastType = type;
  settings->lastCode = code;
  return 1;
}

void CODEC_DECODER_KILL(CodecDecoder** decoder) {
  if (!decoder || !*decoder) return;
  CodecDecoder* d = *decoder;
  if (d->type == kCODEC_COMPRESSOR) OS_SNDCONV_CLOSE(&d->converter);
  for (CodecBuffer* b = gBuffers; b; b = b->next)
    if (b->owner == d) {
      b->free = 1;
      std::memset(b->state, 0, sizeof b->state);
    }
  for (CodecDecoder* x = gDecoders; x; x = x->next)
    if (x == d) {
      MEM_LLD_UNLINK(d, &gDecoders);
      break;
    }
  MEM_DISPOSE_PTR(decoder);
}
