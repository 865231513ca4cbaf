// USB human-interface devices (joysticks, shuttle and jog controllers, fader boxes): every input
// device of the machine that is neither a keyboard nor a pointer, each with its product name, its
// elements and a queue of element changes that is read without waiting.
//
// The devices come from evdev (/dev/input/event*) by default: buttons are usage page 9 (usages 1,
// 2, ... in code order), absolute and relative axes usage page 1 (48 X to 57 Hatswitch), an
// element's cookie is the event type << 16 | the event code, and a relative axis keeps a position
// that its moves turn over 0..255. With the environment's TAVIK_HID_SOURCE=hidraw they come from
// hidraw (/dev/hidraw*) instead, read through our own report-descriptor reader, the cookie being
// the element's position from 1. Keyboards and pointers stay out (keys reach the program as its
// own key events); no device is grabbed, so every other reader keeps seeing its events. Nodes that
// cannot be opened or asked are answered to the caller, which logs them.
//
// A stand-in source for the tests (OS_HID_FAKE_*) takes the place of both. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct OS_HID_ELEMENT {
  std::uint32_t page;    // usage page: 1 generic desktop, 9 buttons
  std::uint32_t usage;
  std::uint32_t cookie;  // names the element in the events
  std::int32_t min;
  std::int32_t max;
} OS_HID_ELEMENT;

typedef struct OS_HID_EVENT {
  std::uint32_t cookie;
  std::int32_t value;
} OS_HID_EVENT;

struct OS_HID;

// Opens every device once. `unreadable` (may be NULL) receives one line per node that could not be
// opened or asked ("path: reason").
std::vector<OS_HID*> OS_HID_OPEN_ALL(std::vector<std::string>* unreadable);
void OS_HID_CLOSE(OS_HID* device);
const std::string& OS_HID_NAME(const OS_HID* device);
const std::vector<OS_HID_ELEMENT>& OS_HID_ELEMENTS(const OS_HID* device);
// The next pending change; false when none is pending now (never waits).
bool OS_HID_NEXT(OS_HID* device, OS_HID_EVENT* event);

// ---- the readers, open to the tests and the fuzz programs ----

// What an evdev node offers: its key, absolute and relative codes (ascending) with the absolute
// ranges, and its input properties.
typedef struct OS_HID_EVDEV_CAPS {
  std::vector<std::uint16_t> keys;
  std::vector<std::uint16_t> abs;
  std::vector<std::int32_t> absMin, absMax;  // beside abs
  std::vector<std::uint16_t> rel;
  std::uint32_t properties = 0;              // bits of INPUT_PROP_*
} OS_HID_EVDEV_CAPS;
// Whether the node is one of ours: not a keyboard (letter keys), not a pointer (mouse buttons,
// touch, the pointer property) and with at least one element.
bool OS_HID_EVDEV_WANTED(const OS_HID_EVDEV_CAPS& caps);
// A device read from memory: its elements from the capabilities; OS_HID_FEED decodes bytes of
// struct input_event records into its queue (a partial record waits for the rest).
OS_HID* OS_HID_FROM_EVDEV(const std::string& name, const OS_HID_EVDEV_CAPS& caps);

// A device read from memory on a hidraw report descriptor; NULL when the descriptor is damaged or
// describes a keyboard or mouse only (or no input at all). OS_HID_FEED takes one input report.
OS_HID* OS_HID_FROM_HIDRAW(const std::string& name, const std::uint8_t* descriptor, std::size_t size);

// Feeds bytes read from the device into its queue.
void OS_HID_FEED(OS_HID* device, const std::uint8_t* bytes, std::size_t size);

// The longest queue a device keeps; older changes are dropped past it.
constexpr std::size_t kOS_HID_QUEUE_MAX = 1024;

// ---- the stand-in ----

// On: OS_HID_OPEN_ALL answers the devices added here (and no real one).
void OS_HID_FAKE_INSTALL(bool on);
// A device to answer (index from 0); cleared by OS_HID_FAKE_INSTALL(false).
int OS_HID_FAKE_ADD(const std::string& name, const std::vector<OS_HID_ELEMENT>& elements);
// A change queued on the device opened for that index (ignored when none is open).
void OS_HID_FAKE_PUSH(int index, std::uint32_t cookie, std::int32_t value);
// Nodes OS_HID_OPEN_ALL reports unreadable while the stand-in is on.
void OS_HID_FAKE_UNREADABLE(const std::string& line);

// Test control: the folders the real sources list (default /dev/input and /dev).
void OS_HID_SET_ROOTS(const std::string& evdevFolder, const std::string& hidrawFolder);
