// File reception and same-machine delivery, the two further services of the packet layer. Until
// they are built, file packets are dropped on arrival and same-machine delivery is never offered,
// so every packet goes through the pipe's transport.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_pad.h"
#include "net/cls_pipe.h"

// Dispatch of received file packets; each takes (and frees) the packet.
void _CLS_PROCESS_PIPE_IN_FILE_PACKET_START(CLS_PACKET* packet, CLS_PIPE* pipe, CLS_FILE_HOOK fileHook,
                                            void* refcon);
void _CLS_PROCESS_PIPE_IN_FILE_PACKET_DFRK(CLS_PACKET* packet, CLS_PIPE* pipe, CLS_FILE_HOOK fileHook,
                                           void* refcon);
void _CLS_PROCESS_PIPE_IN_FILE_PACKET_RFRK(CLS_PACKET* packet, CLS_PIPE* pipe, CLS_FILE_HOOK fileHook,
                                           void* refcon);
// Hands the packet in flight to the peer process; true when it counts as written.
bool _CLS_PROCESS_PIPE_OUT_LOCAL(CLS_PIPE* pipe);
// Whether this process can take same-machine deliveries for client (0) or server (1) pipes: the
// configuration offers its process number and pipe id only then.
bool _CLS_PAD_LOCAL_HANDLER_INSTALLED(u8 server);
