// File reception and same-machine delivery. File reception replaces these bodies with the real
// one; until then a peer's file packets are dropped, and no same-machine handler exists.
#include "net/cls_pad_file.h"

#include "framework/mem.h"

void _CLS_PROCESS_PIPE_IN_FILE_PACKET_START(CLS_PACKET* packet, CLS_PIPE*, CLS_FILE_HOOK, void*) {
  MEM_DISPOSE_PTR(&packet);
}

void _CLS_PROCESS_PIPE_IN_FILE_PACKET_DFRK(CLS_PACKET* packet, CLS_PIPE*, CLS_FILE_HOOK, void*) {
  MEM_DISPOSE_PTR(&packet);
}

void _CLS_PROCESS_PIPE_IN_FILE_PACKET_RFRK(CLS_PACKET* packet, CLS_PIPE*, CLS_FILE_HOOK, void*) {
  MEM_DISPOSE_PTR(&packet);
}

// No pipe is ever marked same-machine while no handler is installed, so this is not reached.
bool _CLS_PROCESS_PIPE_OUT_LOCAL(CLS_PIPE*) { return false; }

bool _CLS_PAD_LOCAL_HANDLER_INSTALLED(u8) { return false; }
