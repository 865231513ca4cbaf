// AppleTalk pipes and listeners. This platform has no AppleTalk: CLS_ADSP_AVAILABLE answers false,
// so AppleTalk pipes fail to create and AppleTalk listeners succeed without listening.
#pragma once

#include "net/cls_ear.h"
#include "net/cls_pipe.h"

bool CLS_PIPE_ADSP_INIT(CLS_PIPE* pipe, u8 listen, ConstStringPtr name, ConstStringPtr type);
bool CLS_PIPE_ADSP_OPEN_ASYNC(CLS_PIPE* pipe, CLS_ADR* address);
bool CLS_PIPE_ADSP_OPEN(CLS_PIPE* pipe, CLS_ADR* address);
bool CLS_PIPE_ADSP_CLOSE(CLS_PIPE* pipe);
void CLS_PIPE_ADSP_KILL(CLS_PIPE* pipe);
i16 CLS_PIPE_ADSP_IDLE(CLS_PIPE* pipe);
bool CLS_PIPE_ADSP_READ(CLS_PIPE* pipe, void* buffer, u16* length);
bool CLS_PIPE_ADSP_WRITE(CLS_PIPE* pipe, const void* buffer, u16* length);
bool CLS_PIPE_ADSP_COUNT(CLS_PIPE* pipe, u16* count);
i16 CLS_PIPE_ADSP_WDONE(CLS_PIPE* pipe);
// AppleTalk names are never resolved here.
bool CLS_PIPE_ADSP_RESOLVE_ADRES(CLS_ADR* address);

bool CLS_EAR_ADSP_INIT(CLS_EAR* ear, ConstStringPtr name, ConstStringPtr type, u16 queueLength);
void CLS_EAR_ADSP_KILL(CLS_EAR* ear);
i16 CLS_EAR_ADSP_IDLE(CLS_EAR* ear);
