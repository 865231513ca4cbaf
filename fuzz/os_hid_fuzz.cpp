// Any bytes as what a USB human-interface device sends. The first byte picks the reader: even, an
// evdev node of a joystick with buttons, absolute and relative axes, the rest an event stream fed
// in pieces each led by its length byte; odd, a hidraw node, the next two bytes the length
// of a report descriptor, the descriptor, then reports each led by its length byte. Every change
// queued must name an element of the device, and a relative axis stays within 0..255.
#include <linux/input.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/os_hid.h"
#include "support/fuzz_seeds.h"

namespace {

OS_HID_EVDEV_CAPS Caps() {
  OS_HID_EVDEV_CAPS c;
  c.keys = {KEY_PLAYPAUSE, BTN_0, BTN_1, BTN_TRIGGER, BTN_THUMB};
  c.abs = {ABS_X, ABS_Y, ABS_HAT0X, ABS_MISC};
  c.absMin = {0, -32768, -1, 0};
  c.absMax = {255, 32767, 1, 0};
  c.rel = {REL_DIAL, REL_WHEEL, REL_WHEEL_HI_RES};
  return c;
}

void Check(OS_HID* d) {
  const auto& elements = OS_HID_ELEMENTS(d);
  OS_HID_EVENT e;
  std::size_t n = 0;
  while (OS_HID_NEXT(d, &e)) {
    bool known = false;
    for (const OS_HID_ELEMENT& el : elements)
      if (el.cookie == e.cookie) {
        known = true;
        const bool relative = (el.cookie >> 16) == EV_REL;
        if (relative && (e.value < 0 || e.value > 255)) std::abort();
      }
    if (!known || ++n > kOS_HID_QUEUE_MAX) std::abort();
  }
}

FuzzBytes Record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event ev{};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  FuzzBytes b(sizeof ev);
  std::memcpy(b.data(), &ev, sizeof ev);
  return b;
}

// The records' bytes in pieces of 20, so that most records are split between two reads.
FuzzBytes Evdev(std::initializer_list<FuzzBytes> records) {
  FuzzBytes stream;
  for (const FuzzBytes& r : records) stream.insert(stream.end(), r.begin(), r.end());
  FuzzBytes out{0};
  for (std::size_t at = 0; at < stream.size(); at += 20) {
    const std::size_t n = std::min<std::size_t>(20, stream.size() - at);
    out.push_back(std::uint8_t(n));
    out.insert(out.end(), stream.begin() + long(at), stream.begin() + long(at + n));
  }
  return out;
}

FuzzBytes Hidraw(const FuzzBytes& desc, std::initializer_list<FuzzBytes> reports) {
  FuzzBytes out{1, std::uint8_t(desc.size() >> 8), std::uint8_t(desc.size())};
  out.insert(out.end(), desc.begin(), desc.end());
  for (const FuzzBytes& r : reports) {
    out.push_back(std::uint8_t(r.size()));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

const FuzzBytes kJoystick = {
    0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x04, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x04, 0x81, 0x02, 0x75, 0x04, 0x95, 0x01, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31,
    0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x09, 0x39, 0x15, 0x00, 0x25, 0x07, 0x75, 0x08,
    0x95, 0x01, 0x81, 0x42, 0x09, 0x37, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06, 0xC0};
const FuzzBytes kArray = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0xA4, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x01,
                          0x25, 0x08, 0x75, 0x08, 0x95, 0x02, 0x81, 0x00, 0xB4, 0x09, 0x30, 0x16, 0x00, 0x80,
                          0x26, 0xFF, 0x7F, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02, 0xFE, 0x02, 0x01, 0xAA, 0xBB, 0xC0};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    FUZZ_SEED("evdev_buttons_axes", Evdev({Record(EV_KEY, BTN_0, 1), Record(EV_KEY, BTN_0, 2),
                                           Record(EV_ABS, ABS_X, 200), Record(EV_SYN, SYN_REPORT, 0),
                                           Record(EV_REL, REL_DIAL, 250), Record(EV_REL, REL_DIAL, -300),
                                           Record(EV_KEY, BTN_0, 0)}));
    FUZZ_SEED("evdev_dropped", Evdev({Record(EV_ABS, ABS_Y, -5), Record(EV_SYN, SYN_DROPPED, 0),
                                      Record(EV_ABS, ABS_Y, 7), Record(EV_SYN, SYN_REPORT, 0),
                                      Record(EV_REL, REL_WHEEL, 1)}));
    FUZZ_SEED("hidraw_joystick", Hidraw(kJoystick, {{0x01, 0x05, 0x10, 0xF0, 0x03, 0x05},
                                                    {0x01, 0x01, 0x10, 0xF0, 0x03, 0xFD},
                                                    {0x02, 0xFF},
                                                    {0x01}}));
    FUZZ_SEED("hidraw_array_push_pop", Hidraw(kArray, {{3, 5, 0x00, 0x80}, {0, 0, 0xFF, 0x7F}, {1}}));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    OS_HID* d = OS_HID_FROM_EVDEV("fuzz", Caps());
    // pieces each led by its length byte, so that records split anywhere
    for (std::size_t at = 1; at < size;) {
      const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
      OS_HID_FEED(d, data + at + 1, n);
      at += 1 + n;
      Check(d);
    }
    OS_HID_CLOSE(d);
    return 0;
  }
  if (size < 3) return 0;
  std::size_t descSize = std::size_t(data[1]) << 8 | data[2];
  if (descSize > size - 3) descSize = size - 3;
  OS_HID* d = OS_HID_FROM_HIDRAW("fuzz", data + 3, descSize);
  if (!d) return 0;
  std::size_t at = 3 + descSize;
  while (at < size) {
    const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
    OS_HID_FEED(d, data + at + 1, n);
    at += 1 + n;
    Check(d);
  }
  OS_HID_CLOSE(d);
  return 0;
}
