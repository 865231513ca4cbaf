// Media containers. Until the container database is built there is no container and no entry:
// every look-up answers none, nothing can be registered and no command is a container command;
// the container module replaces these.
#include "server/devman_cont.h"

void DEVMAN_INIT_CONTAINERS(QVFSSPEC*) {}
void DEVMAN_KILL_CONTAINERS(QVFSSPEC*) {}
DEVMAN_CONTAINER* DEVMAN_FIND_CONTAINER(u32) { return nullptr; }
DEVMAN_CONTAINER_ENTRY* DEVMAN_FIND_CONTAINER_ENTRY(u32, u32) { return nullptr; }
u32 DEVMAN_FIND_CONTAINER_ENTRY_BY_NAME(u32, ConstStringPtr) { return 0; }
bool DEVMAN_ADD_CONTAINER_ENTRY(QVFSSPEC*, u32, u32, u32, u32, void*) { return false; }
u32 DEVMAN_CONTAINER_REGISTER_FILE(ConstStringPtr, ConstStringPtr, u32, bool) { return 0; }
bool DEVMAN_MENU_CONTAINERS(i16, i16) { return false; }
bool DEVMAN_DEVICE_CONT_CMD(DEVMAN_DEVICE*) { return false; }
