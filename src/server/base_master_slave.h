// Master/slave synchronisation between two device servers.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_pipe.h"
#include "net/qv_server.h"

typedef struct PPDIALOG PPDIALOG;

// The context of the synchronisation (NULL when it does not run).
void* BASE_MASTER_SLAVE_INIT(QV_SERVER* server);
void BASE_MASTER_SLAVE_IDLE(void* context);  // NULL allowed
void BASE_MASTER_SLAVE_KILL(void* context);  // NULL allowed
// Offers a client message (36 to 39); true when it took it and owns the block.
bool BASE_MASTER_SLAVE_HANDLE_SERVER_DATA(u32 code, void* data, u32 size, CLS_PIPE* pipe);
void BASE_MASTER_SLAVE_MAKE_MASTER();
void BASE_MASTER_SLAVE_MAKE_SLAVE();
// True while this server is a slave: commands are acknowledged without driving the devices.
bool BASE_MASTER_SLAVE_IS_DUMMY();
// Whether deleting an entry may also delete its media: not while this server is a slave.
bool BASE_MASTER_SLAVE_CAN_DELETE();
#ifdef TAVIK_TEST_SEAMS
// Tests make the server a slave (or a master again) without a partner.
void BASE_MASTER_SLAVE_TEST_SET_DUMMY(bool dummy);
#endif
void BASE_MASTER_SLAVE_PREFS_ADD(PPDIALOG* dialog);
void BASE_MASTER_SLAVE_PREFS_SAVE();
void BASE_MASTER_SLAVE_PREFS_LOAD();
