// The action registry of the HID link manager. The record is made on first use and kept for the
// life of the process, as the link layer will keep its links and devices beside it.
#include "peripherals/hifd.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct HifdManager {
  std::vector<HifdAction> actions;
  std::vector<HifdAction> duplicates;
};

HifdManager* gHIFD = nullptr;

HifdManager* _MANAGER() {
  if (!gHIFD) gHIFD = new (std::nothrow) HifdManager;
  return gHIFD;
}

void _APPEND(StringPtr to, ConstStringPtr piece, u8 limit) {
  if (!piece) return;
  const u8 n = u8(std::min<int>(piece[0], limit - to[0]));
  std::memcpy(to + 1 + to[0], piece + 1, n);
  to[0] = u8(to[0] + n);
}

}  // namespace

u8 HIFD_ADD_NEEDS(ConstStringPtr group, ConstStringPtr action, u16 code, u32 kind, HIFD_NEEDS_HOOK hook, u32 user) {
  HifdManager* m = _MANAGER();
  if (!m) return 0;
  HifdAction a{};
  _APPEND(a.name, group, 99);
  _APPEND(a.name, reinterpret_cast<ConstStringPtr>("\x03 - "), 99);
  _APPEND(a.name, action, 99);
  u32 sum = 0;
  for (u8 i = 1; i <= a.name[0]; ++i) sum += a.name[i];
  a.id = (sum << 16) | code;
  a.hook = hook;
  a.user = user;
  a.code = code;
  a.kind = kind;
  const bool taken = std::any_of(m->actions.begin(), m->actions.end(), [&](const HifdAction& x) { return x.id == a.id; });
  try {
    (taken ? m->duplicates : m->actions).push_back(a);
  } catch (const std::bad_alloc&) {
    // the action is dropped; the registry itself stands
  }
  return 1;
}

u8 HIFD_REMOVE_NEEDS(HIFD_NEEDS_HOOK hook, u32 user) {
  if (!gHIFD || !hook) return 0;
  const auto same = [&](const HifdAction& x) { return x.hook == hook && x.user == user; };
  for (auto* list : {&gHIFD->actions, &gHIFD->duplicates})
    list->erase(std::remove_if(list->begin(), list->end(), same), list->end());
  return 1;
}

const HifdAction* HIFD_ACTION_AT(u16 index, u8 duplicates) {
  if (!gHIFD) return nullptr;
  const auto& list = duplicates ? gHIFD->duplicates : gHIFD->actions;
  return index < list.size() ? &list[index] : nullptr;
}

u16 HIFD_ACTION_COUNT(u8 duplicates) {
  if (!gHIFD) return 0;
  return u16(std::min<std::size_t>((duplicates ? gHIFD->duplicates : gHIFD->actions).size(), 0xFFFF));
}

u8 HIFD_TRIGGER(ConstStringPtr name, f32 value) {
  if (!gHIFD || !name) return 0;
  for (const HifdAction& a : gHIFD->actions)
    if (a.name[0] == name[0] && std::memcmp(a.name + 1, name + 1, name[0]) == 0) {
      const HifdAction copy = a;  // the hook may remove it
      if (copy.hook) copy.hook(value, copy.name, copy.code, copy.user);
      return 1;
    }
  return 0;
}
