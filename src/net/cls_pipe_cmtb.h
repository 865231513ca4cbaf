// Serial pipes over the serial connection layer. Until that layer lands, no port exists: listening
// serial pipes fail to create and serial opens fail without a status.
#pragma once

#include "net/cls_pipe.h"

bool CLS_PIPE_CMTB_INIT(CLS_PIPE* pipe, u16 index, u8 listen);
bool CLS_PIPE_CMTB_OPEN(CLS_PIPE* pipe, CLS_ADR* address);
bool CLS_PIPE_CMTB_CLOSE(CLS_PIPE* pipe);
void CLS_PIPE_CMTB_KILL(CLS_PIPE* pipe);
i16 CLS_PIPE_CMTB_IDLE(CLS_PIPE* pipe);
bool CLS_PIPE_CMTB_READ(CLS_PIPE* pipe, void* buffer, u16* length);
bool CLS_PIPE_CMTB_WRITE(CLS_PIPE* pipe, const void* buffer, u16* length);
bool CLS_PIPE_CMTB_COUNT(CLS_PIPE* pipe, u16* count);
i16 CLS_PIPE_CMTB_WDONE(CLS_PIPE* pipe);
