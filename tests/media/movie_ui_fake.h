// A window layer for the movie layers' outputs and display targets that records what they ask of
// it: windows and elements are records of its own, every call is written down.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/qv_ui_services.h"

namespace movie_ui_fake {

// Handed out as a QVELEMENT pointer. It lives in its window's map, whose nodes do not move, so the
// pointer holds while further elements are added.
struct FakeElement {
  QVRECT rect{};
  u8 visible = 1;
  QVELEMHOOK handler = nullptr;
  QVRECT inner{}, outer{};
};
struct FakeWindow {
  QVRECT content{0, 0, 300, 400};
  u32 flags = 0;
  u32 classId = 0;
  void* user = nullptr;
  u16 resource = 0;
  QVWINDHOOK hook = nullptr;
  std::map<u16, FakeElement> elements;
  i16 viewW = 100, viewH = 80;
  std::string title;
};

// Owns the windows made through the table and frees them only in its destructor, so a killed
// window's record can still be read. It must outlive all use of the table, whose entries reach it
// through gFake.
struct Fake {
  std::vector<std::string> calls;
  std::vector<FakeWindow*> windows;
  QVUISERVICES table{};
  ~Fake() {
    for (auto* w : windows) delete w;
  }
};
// The table's entries are lambdas without captures and find their state through this pointer, so
// one Fake is in use at a time.
inline Fake* gFake = nullptr;

// Callers of the table see opaque pointers; these casts hold only for pointers that Q or the table
// gave out.
inline FakeWindow* W(QVWIND* w) { return reinterpret_cast<FakeWindow*>(w); }
inline QVWIND* Q(FakeWindow* w) { return reinterpret_cast<QVWIND*>(w); }
inline FakeElement* E(QVELEMENT* e) { return reinterpret_cast<FakeElement*>(e); }
// Top, left, bottom, right: a rectangle 80 high and 100 wide at the origin reads 0,0,80,100.
inline std::string R(const QVRECT& r) {
  return std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
         std::to_string(r.right);
}

inline void Install(Fake* f) {
  gFake = f;
  QVUISERVICES& t = f->table;
  // Looks up with find, so asking for an unknown element answers null and does not create it.
  t.elementGet = [](QVWIND* w, u16 i) -> QVELEMENT* {
    auto it = W(w)->elements.find(i);
    return it == W(w)->elements.end() ? nullptr : reinterpret_cast<QVELEMENT*>(&it->second);
  };
  t.elementGetPos = [](QVWIND* w, u16 i, QVRECT* r) -> u8 {
    auto it = W(w)->elements.find(i);
    if (it == W(w)->elements.end()) return 0;
    *r = it->second.rect;
    return 1;
  };
  // The index operator adds a missing element, and a new one starts visible, so an unknown index
  // answers 1 and is known to elementGet from then on.
  t.elementGetVis = [](QVWIND* w, u16 i) -> u8 { return W(w)->elements[i].visible; };
  t.elementRect = [](QVELEMENT* e, QVRECT* r) -> u8 {
    *r = E(e)->rect;
    return 1;
  };
  t.elementSetHandler = [](QVELEMENT* e, QVELEMHOOK h) {
    E(e)->handler = h;
    gFake->calls.push_back("handler");
  };
  t.elementSetFrames = [](QVELEMENT* e, const QVRECT* in, const QVRECT* out) {
    E(e)->inner = *in;
    E(e)->outer = *out;
  };
  t.elementAdd = [](QVWIND* w, u16 id, u16 kind, const QVRECT* r) -> u16 {
    W(w)->elements[id].rect = *r;
    gFake->calls.push_back("add " + std::to_string(id) + " kind " + std::to_string(kind) + " " + R(*r));
    return id;
  };
  t.windowContentRect = [](QVWIND* w, QVRECT* r) -> u8 {
    *r = W(w)->content;
    return 1;
  };
  t.windowFlags = [](QVWIND* w) -> u32 { return W(w)->flags; };
  t.windowSetClass = [](QVWIND* w, u32 c) { W(w)->classId = c; };
  t.windowClass = [](QVWIND* w) -> u32 { return W(w)->classId; };
  t.windowUserData = [](QVWIND* w) -> void* { return W(w)->user; };
  // The style goes into the log alone; the hook and user pointer are kept for windowKill, and the
  // hook is not called here.
  t.windowNewStyled = [](u16 res, u32 style, QVWINDHOOK hook, void* user) -> QVWIND* {
    auto* w = new FakeWindow();
    w->resource = res, w->hook = hook, w->user = user;
    gFake->windows.push_back(w);
    gFake->calls.push_back("window " + std::to_string(res) + " style " + std::to_string(style));
    return Q(w);
  };
  // The line is written before the hook runs, so whatever the hook logs comes after it. The hook
  // gets event 19 and the user pointer, and the window is not freed.
  t.windowKill = [](void* w) {
    gFake->calls.push_back("kill " + std::to_string(W(static_cast<QVWIND*>(w))->resource));
    if (W(static_cast<QVWIND*>(w))->hook) W(static_cast<QVWIND*>(w))->hook(static_cast<QVWIND*>(w), 19, 0, 0, nullptr, 0, W(static_cast<QVWIND*>(w))->user);
  };
  t.windowShow = [](void*) { gFake->calls.push_back("show"); };
  t.windowPort = [](QVWIND* w) -> void* { return w; };
  t.viewSize = [](QVWIND* w, i16* wd, i16* h) -> u8 {
    *wd = W(w)->viewW, *h = W(w)->viewH;
    return 1;
  };
  t.viewSetSize = [](QVWIND* w, i16 wd, i16 h) { W(w)->viewW = wd, W(w)->viewH = h; };
  t.viewSetTitle = [](QVWIND* w, ConstStringPtr s) { W(w)->title = std::string(reinterpret_cast<const char*>(s + 1), s[0]); };
  t.windowSetMenuName = [](QVWIND*, ConstStringPtr s) {
    gFake->calls.push_back("menu " + std::string(reinterpret_cast<const char*>(s + 1), s[0]));
  };
  t.messageShow = [](ConstStringPtr s) {
    gFake->calls.push_back("message " + std::string(reinterpret_cast<const char*>(s + 1), s[0]));
  };
  t.messageHide = [](u32 ticks) { gFake->calls.push_back("hide " + std::to_string(ticks)); };
  t.meterSetup = [](QVWIND*, u16 id, i32, i32, i32 c, i32 d, i32 e) {
    gFake->calls.push_back("meter " + std::to_string(id) + " " + std::to_string(c) + " " + std::to_string(d) + " " +
                           std::to_string(e));
  };
  // Only red is logged, so two fills that differ just in green or blue give the same line.
  t.fillRect = [](QVWIND*, const QVRECT* r, u16 red, u16, u16) {
    gFake->calls.push_back("fill " + R(*r) + " " + std::to_string(red));
  };
  t.shadowRect = [](QVWIND*, const QVRECT* r) { gFake->calls.push_back("shadow " + R(*r)); };
  // Compares addresses without following w, so a null or foreign pointer answers 0.
  t.windowExists = [](QVWIND* w) -> u8 {
    for (FakeWindow* x : gFake->windows)
      if (Q(x) == w) return 1;
    return 0;
  };
  // The requested size is logged but not applied: the new window keeps its default content and
  // view sizes. The same record also serves as the restore value.
  t.fullScreenBegin = [](u32 screen, i16 width, i16 height, u32 flags, QVWIND** window, void** restore) -> u8 {
    gFake->calls.push_back("full " + std::to_string(screen) + " " + std::to_string(width) + "x" +
                           std::to_string(height) + " flags " + std::to_string(flags));
    auto* w = new FakeWindow();
    gFake->windows.push_back(w);
    *window = Q(w);
    *restore = w;
    return 1;
  };
  t.fullScreenEnd = [](void*) { gFake->calls.push_back("full end"); };
  QV_UI_INSTALL(&t);
}

}  // namespace movie_ui_fake
