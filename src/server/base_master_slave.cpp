// Master/slave synchronisation. Until it is built the server always runs alone as master: no
// context, no partner messages; the synchronisation module replaces these bodies.
#include "server/base_master_slave.h"

void* BASE_MASTER_SLAVE_INIT(QV_SERVER*) { return nullptr; }
void BASE_MASTER_SLAVE_IDLE(void*) {}
void BASE_MASTER_SLAVE_KILL(void*) {}
bool BASE_MASTER_SLAVE_HANDLE_SERVER_DATA(u32, void*, u32, CLS_PIPE*) { return false; }
void BASE_MASTER_SLAVE_MAKE_MASTER() {}
void BASE_MASTER_SLAVE_MAKE_SLAVE() {}
#ifdef TAVIK_TEST_SEAMS
static bool gTestDummy = false;
void BASE_MASTER_SLAVE_TEST_SET_DUMMY(bool dummy) { gTestDummy = dummy; }
bool BASE_MASTER_SLAVE_IS_DUMMY() { return gTestDummy; }
#else
bool BASE_MASTER_SLAVE_IS_DUMMY() { return false; }
#endif
bool BASE_MASTER_SLAVE_CAN_DELETE() { return !BASE_MASTER_SLAVE_IS_DUMMY(); }
void BASE_MASTER_SLAVE_PREFS_ADD(PPDIALOG*) {}
void BASE_MASTER_SLAVE_PREFS_SAVE() {}
void BASE_MASTER_SLAVE_PREFS_LOAD() {}
