// Where the operator edits network addresses and the message server's settings, all through the
// window services: the host selection dialog (modal dialog 4552 under a prompt; the window layer's
// selectHost entry runs it once the program has handed it over, QV_UI_SET_SELECT_HOST), the
// address pane any window can embed, the client address panel and the server's settings pages.
#pragma once

#include "framework/qv_types.h"

#include "net/cls_adr.h"

// Dialog 4552's items.
enum : u16 {
  kCLS_GUI_OK = 1,
  kCLS_GUI_CANCEL = 2,
  kCLS_GUI_PROMPT = 3,
  kCLS_GUI_KIND = 4,    // pop-up menu 4550: 1 loop, 2 TCP/IP, 3 serial, 4 AppleTalk (disabled)
  kCLS_GUI_HOST = 5,    // the host as the operator gives it, a name or dotted text (63)
  kCLS_GUI_PORT = 6,    // the TCP port, 1 to 65534
  kCLS_GUI_SERIAL = 7,  // the serial port's name (32)
};
constexpr u16 kCLS_GUI_SELECT_HOST_DIALOG = 4552;
constexpr i16 kCLS_GUI_KIND_MENU = 4550;

// Runs the dialog on a copy of the address (a CLS_ADR); OK copies the edited address back and
// answers 1, Cancel leaves it and answers 0. An AppleTalk address is shown as TCP/IP. A port that
// is not a number from 1 to 65534 keeps the one the address had. Without a window layer's modal
// dialogs nothing is shown and 0 is answered.
u8 CLS_GUI_SELECT_HOST(void* address, ConstStringPtr prompt);

// The dialog's hook (user data: the dialog's state).
u32 _CLS_GUI_SELECT_HOST_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                              std::uintptr_t x, void* userData);

// ---- the address pane ----
// The pane any window can embed to edit one address: a kind pop-up over a page per kind (loop,
// TCP/IP, serial), with the user's address book ("Address Book") in its context menu. The book is
// read when the pane opens and written when it is removed, so entries added or removed stay even
// when the edited address is thrown away.
constexpr i16 kCLS_GUI_PANE_MAIN = 4554;
constexpr i16 kCLS_GUI_PANE_TCP = 4555;
constexpr i16 kCLS_GUI_PANE_SERIAL = 4556;
constexpr i16 kCLS_GUI_PANE_LOOP = 4557;
constexpr i16 kCLS_GUI_PANE_PANEL = 4558;  // a settings panel holding only the pane (item 1)
constexpr i16 kCLS_GUI_CONTEXT_MENU = 4551;
constexpr i16 kCLS_GUI_LABELS = 4550;      // string list: the pane's labels, 11 the time-out text
constexpr i16 kCLS_GUI_TEXTS = 4560;       // string list: page titles, labels and questions

// Main page items; TCP/IP, serial and loop page items.
enum : u16 {
  kCLS_PANE_KIND = 1,
  kCLS_PANE_AREA = 2,
  kCLS_TCP_HOST = 1,
  kCLS_TCP_PORT = 2,
  kCLS_TCP_RESOLVED = 3,
  kCLS_TCP_MORE1 = 4,  // 4 to 6: the three further addresses
  kCLS_TCP_SWITCH = 7,
  kCLS_SER_NAME = 1,
  kCLS_SER_NAME2 = 2,
  kCLS_SER_CHOOSE = 3,
  kCLS_LOOP_TEXT = 1,
};

typedef struct CLS_GUI_PANE {
  struct QVWIND* window;     // the window the pane lies in
  void* mainSet;             // the pane set over the window's element (the main page)
  void* kindSet;             // the kind pages inside the main page
  struct QVWIND* mainPage;   // the page windows while they are built
  struct QVWIND* tcpPage;
  struct QVWIND* serialPage;
  CLS_ADR* book;             // the address book (MEM_DB_ array), NULL when empty
  u16 kindItem;              // the pop-up's item: 1 loop, 2 TCP/IP, 3 serial
  CLS_ADR edited;            // the address being edited
} CLS_GUI_PANE;

// Embeds the pane over the element and edits a copy of the address; NULL when it cannot be made.
CLS_GUI_PANE* CLS_GUI_ADDRESS_PANE_ADD(struct QVWIND* window, u16 element, const CLS_ADR* address);
// The address as edited so far (what is typed in the shown page included).
void CLS_GUI_ADDRESS_PANE_GET(CLS_GUI_PANE* pane, CLS_ADR* out);
// Removes the pane, writes the address book and frees the record (clears the pointer).
void CLS_GUI_ADDRESS_PANE_REMOVE(CLS_GUI_PANE** pane);
// The resolved line of a TCP/IP address: "name = 1.2.3.4:port", empty while it has no resolved name.
void CLS_GUI_RESOLVED_LINE(const CLS_ADR* address, StringPtr text);

u32 _CLS_GUI_ADDRESS_PANE_MAIN_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                                    std::uintptr_t x, void* userData);
u32 _CLS_GUI_ADDRESS_PANE_TCP_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                                   std::uintptr_t x, void* userData);
u32 _CLS_GUI_ADDRESS_PANE_SER_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                                   std::uintptr_t x, void* userData);

// ---- settings panels ----
// The client address panel: user data the caller's CLS_ADR; the pane lies over panel item 1.
u32 CLS_CLIENT_PREFS(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                     void* userData);
// The message server's settings: user data the caller's CLS_SERVER_SETTINGS; TCP/IP, serial and
// options pages over panel item 1, on a copy that is stored back when the dialog is confirmed.
u32 CLS_SERVER_PREFS(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                     void* userData);
constexpr i16 kCLS_SERVER_PAGE_TCP = 4563;
constexpr i16 kCLS_SERVER_PAGE_SERIAL = 4565;
constexpr i16 kCLS_SERVER_PAGE_OPTIONS = 4561;
// Server page items.
enum : u16 {
  kCLS_SRV_TCP_ON = 1,
  kCLS_SRV_TCP_PORT = 2,
  kCLS_SRV_TCP_PIPES = 3,
  kCLS_SRV_TCP_VALUE = 4,
  kCLS_SRV_TCP_SWITCH = 5,
  kCLS_SRV_SER_ON = 1,
  kCLS_SRV_SER_TABLE = 2,
  kCLS_SRV_SER_ADD = 3,
  kCLS_SRV_SER_DELETE = 4,
  kCLS_SRV_SER_BAR = 5,  // the list's vertical bar
  kCLS_SRV_MSG_COMPRESS = 1,
  kCLS_SRV_MSG_RLE = 2,
  kCLS_SRV_MSG_HUFFMAN = 3,
  kCLS_SRV_MSG_SCRAMBLE = 4,
  kCLS_SRV_FILE_COMPRESS = 5,
  kCLS_SRV_FILE_RLE = 6,
  kCLS_SRV_FILE_HUFFMAN = 7,
  kCLS_SRV_FILE_SCRAMBLE = 8,
  kCLS_SRV_SAME_MACHINE = 9,
  kCLS_SRV_KEEP_ALIVE = 10,
};
u32 _CLS_SERVER_PREFS_TCP_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                               std::uintptr_t x, void* userData);
u32 _CLS_SERVER_PREFS_SER_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                               std::uintptr_t x, void* userData);
u32 _CLS_SERVER_PREFS_OPTIONS_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                                   std::uintptr_t x, void* userData);
