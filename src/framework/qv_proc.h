// Other programs: opening a document with its default application or with a given one, launching
// an application, and finding a running process by its program file or its type and creator.
// Every program run goes through the process runner, so tests can replace it.
#pragma once

#include "framework/qv_types.h"

// A process serial number; on this host the low word is the process id (0: not known).
typedef struct QVPSN {
  u32 high;
  u32 low;
} QVPSN;

// Launch modes of QV_PROC_LAUNCH.
enum : u16 {
  kQV_PROC_APP = 0,       // the application, without documents
  kQV_PROC_DOC = 1,       // the document with its default application
  kQV_PROC_DOC_APP = 2,   // the document with the given application
};
enum : u32 { kQV_PROC_BACKGROUND = 1 };

// Mode 1 answers 0 and sets *failed on failure; modes 0 and 2 answer a new unique id remembered
// with the process, or 0 with *failed set. failed may be NULL.
u32 QV_PROC_LAUNCH(QVFSSPEC* application, QVFSSPEC* document, u16 mode, u8* failed, u32 flags);
// The serial number remembered for an id QV_PROC_LAUNCH answered; false for unknown ids.
bool QV_PROC_GET_PSN(u32 id, QVPSN* psn);

bool _QV_PROC_LAUNCH_DOC(QVFSSPEC* document);
// Asks the desktop to open (or print) the document with its default application.
bool _QV_PROC_MAC_LAUNCH_OR_PRINT_DOC(QVFSSPEC* document, u8 print);
// Opens the document with the application: handed to it when it runs, else it is launched with it.
bool _QV_PROC_MAC_LAUNCH_DOC_WITH_APP(QVFSSPEC* application, QVFSSPEC* document, QVPSN* psn, u8 background);
// The first running process (in process-id order) whose program file is the application, or,
// without one, whose program file has the creator signature or the type.
bool QV_PROC_MAC_FIND_PROCESS(u32 type, u32 signature, QVFSSPEC* application, QVPSN* psn);
