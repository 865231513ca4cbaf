// Media containers. Until the container database is built the look-ups answer from a small table
// that tests fill (empty in the program: every look-up answers none), every call is recorded, and
// no command is a container command; the container module replaces these.
#include "server/devman_cont.h"

#include <cstring>
#include <vector>

#include "framework/str.h"

namespace {

std::vector<DEVMAN_CONTAINER> gContainers;
std::vector<DEVMAN_CONTAINER_ENTRY> gEntries;
std::vector<DEVMAN_CONT_CALL> gCalls;
DEVMAN_CONTAINER gSharedContainer;
DEVMAN_CONTAINER_ENTRY gSharedEntry;
u32 gNextEntry = 0x10000;

void _RECORD(u16 call, u32 containerId, u32 entryId, ConstStringPtr name = nullptr, u32 kind = 0, u32 duration = 0) {
  if (gCalls.size() >= 4096) gCalls.erase(gCalls.begin());
  DEVMAN_CONT_CALL c{};
  c.call = call;
  c.containerId = containerId;
  c.entryId = entryId;
  if (name) STR_COPY_MAX(c.name, name, 63);
  c.kind = kind;
  c.duration = duration;
  gCalls.push_back(c);
}

DEVMAN_CONTAINER_ENTRY* _ENTRY(u32 entryId) {
  for (DEVMAN_CONTAINER_ENTRY& e : gEntries)
    if (e.id == entryId && entryId != 0) {
      gSharedEntry = e;
      return &gSharedEntry;
    }
  return nullptr;
}

}  // namespace

void DEVMAN_INIT_CONTAINERS(QVFSSPEC*) {}
void DEVMAN_KILL_CONTAINERS(QVFSSPEC*) {}

DEVMAN_CONTAINER* DEVMAN_FIND_CONTAINER(u32 id) {
  _RECORD(kDEVMAN_CONT_CALL_FIND_CONTAINER, id, 0);
  for (DEVMAN_CONTAINER& c : gContainers)
    if (c.id == id) {
      gSharedContainer = c;
      return &gSharedContainer;
    }
  return nullptr;
}

DEVMAN_CONTAINER_ENTRY* DEVMAN_FIND_CONTAINER_ENTRY(u32, u32 entryId) {
  _RECORD(kDEVMAN_CONT_CALL_FIND_ENTRY, 0, entryId);
  return _ENTRY(entryId);
}

DEVMAN_CONTAINER_ENTRY* DEVMAN_FIND_CONTAINER_ENTRY_EX(u32* containerId, u32 entryId) {
  _RECORD(kDEVMAN_CONT_CALL_FIND_ENTRY, containerId ? *containerId : 0, entryId);
  DEVMAN_CONTAINER_ENTRY* e = _ENTRY(entryId);
  if (e && containerId) *containerId = e->containerId;
  return e;
}

bool _DEVMAN_FIND_MEDIAFILE(u32 entryId, QVFSSPEC* file) {
  _RECORD(kDEVMAN_CONT_CALL_FIND_MEDIAFILE, 0, entryId);
  DEVMAN_CONTAINER_ENTRY* e = _ENTRY(entryId);
  if (!e) return false;
  if (file) *file = e->file;
  return true;
}

u32 DEVMAN_FIND_CONTAINER_ENTRY_BY_NAME(u32 containerId, ConstStringPtr name) {
  _RECORD(kDEVMAN_CONT_CALL_FIND_ENTRY_BY_NAME, containerId, 0, name);
  if (!name) return 0;
  for (const DEVMAN_CONTAINER_ENTRY& e : gEntries)
    if ((containerId == 0 || e.containerId == containerId) && STR_COMPARE(e.name, name) == 0) return e.id;
  return 0;
}

bool DEVMAN_ADD_CONTAINER_ENTRY(QVFSSPEC* file, u32 containerId, u32 entryId, u32 kind, u32 duration, void*) {
  _RECORD(kDEVMAN_CONT_CALL_ADD_ENTRY, containerId, entryId, file ? file->name : nullptr, kind, duration);
  if (!file) return false;
  bool found = false;
  for (const DEVMAN_CONTAINER& c : gContainers) found |= c.id == containerId;
  if (!found) return false;
  DEVMAN_CONTAINER_ENTRY e{};
  e.id = entryId ? entryId : gNextEntry++;
  STR_COPY_MAX(e.name, file->name, 63);
  e.file = *file;
  e.containerId = containerId;
  e.deviceFileId = kind;
  e.duration = duration;
  for (DEVMAN_CONTAINER_ENTRY& old : gEntries)
    if (old.id == e.id) {
      old = e;
      return true;
    }
  gEntries.push_back(e);
  return true;
}

u32 DEVMAN_CONTAINER_REGISTER_FILE(ConstStringPtr, ConstStringPtr, u32, bool) { return 0; }
bool DEVMAN_MENU_CONTAINERS(i16, i16) { return false; }
bool DEVMAN_DEVICE_CONT_CMD(DEVMAN_DEVICE*) { return false; }
void DEVMAN_UPDATE_CONTAINER_SPACE(u32) {}  // the container base keeps each device's free space

void DEVMAN_CONT_SEAM_ADD_CONTAINER(const DEVMAN_CONTAINER* container) {
  if (container) gContainers.push_back(*container);
}

void DEVMAN_CONT_SEAM_ADD_ENTRY(const DEVMAN_CONTAINER_ENTRY* entry) {
  if (entry) gEntries.push_back(*entry);
}

const DEVMAN_CONT_CALL* DEVMAN_CONT_SEAM_CALLS(u32* count) {
  if (count) *count = u32(gCalls.size());
  return gCalls.data();
}

void DEVMAN_CONT_SEAM_RESET() {
  gContainers.clear();
  gEntries.clear();
  gCalls.clear();
}
