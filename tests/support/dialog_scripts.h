// Scripts for the two standard questions the settings editors ask through the window services: the
// host selection dialog (4552) and the question for a line of text (2009). Each records what the
// dialog showed (its prompt and the text it opened with) and then answers as the script says; a
// dialog can also be drawn and kept as a picture. Install them with QV_DLG_ON_MODAL(id, proc, &script).
#pragma once

#include <string>
#include <vector>

#include "controls/n_tn.h"
#include "framework/mac.h"
#include "net/cls_gui.h"
#include "platform/os_windows.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"

namespace dialog_scripts {

inline std::string S(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// Lets the dialog draw itself and keeps what it shows (the caller disposes of the surface).
inline void Shoot(QVWIND* w, OS_SURFACE** shot) {
  for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
  OS_WIN_COMPOSE_WINDOW(w->view->window, shot);
}

// The host dialog: the kind to pick (0 keeps it), the host, port and serial texts to type (empty
// keeps them) and the button to press.
struct HostScript {
  u16 kindItem = 0;
  std::string host, port, serial;
  u16 button = kCLS_GUI_OK;
  bool shoot = false;
  // seen
  int runs = 0;
  std::string prompt, shownHost;
  OS_SURFACE* shot = nullptr;
};

inline HostScript Host(u16 kindItem = 0, const std::string& host = "", const std::string& port = "",
                       const std::string& serial = "", u16 button = kCLS_GUI_OK) {
  HostScript s;
  s.kindItem = kindItem;
  s.host = host;
  s.port = port;
  s.serial = serial;
  s.button = button;
  return s;
}

inline void SetField(QVWIND* w, u16 element, const std::string& text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text.c_str());
  QV_UI()->elementSetTitle(w, element, t);
}

inline u8 AnswerHost(QVWIND* w, u32, void* refcon) {
  auto* s = static_cast<HostScript*>(refcon);
  ++s->runs;
  s->prompt = S(QV_ELEMENT_FIND_BY_INDEX(w->elements, kCLS_GUI_PROMPT)->title);
  Str255 t{};
  QV_UI()->elementGetText(w, kCLS_GUI_HOST, t, 255);
  s->shownHost = S(t);
  if (s->kindItem) QV_ELEMENT_SETVAL(w, kCLS_GUI_KIND, s->kindItem);
  if (!s->host.empty()) SetField(w, kCLS_GUI_HOST, s->host);
  if (!s->port.empty()) SetField(w, kCLS_GUI_PORT, s->port);
  if (!s->serial.empty()) SetField(w, kCLS_GUI_SERIAL, s->serial);
  if (s->shoot && !s->shot) Shoot(w, &s->shot);
  QV_WIND_HIT_ELEMENT(w, i16(s->button));
  return 1;
}

// The text question, once per question asked: the answer to type and the button (1 OK, 2 Cancel).
struct TextAnswer {
  std::string text;
  u16 button = 1;
};
struct TextScript {
  std::vector<TextAnswer> answers;  // a question beyond them is cancelled
  bool shoot = false;
  // seen, one per question
  std::vector<std::string> prompts, shown;
  OS_SURFACE* shot = nullptr;  // the first question as it was drawn
};

constexpr u16 kTEXT_DIALOG = 2009;
constexpr u16 kTEXT_FIELD = 4, kTEXT_PROMPT = 5;

inline u8 AnswerText(QVWIND* w, u32, void* refcon) {
  auto* s = static_cast<TextScript*>(refcon);
  const std::size_t n = s->prompts.size();
  s->prompts.push_back(S(QV_ELEMENT_FIND_BY_INDEX(w->elements, kTEXT_PROMPT)->title));
  auto* field = static_cast<NTEXTFIELD*>(QV_ELEMENT_FIND_BY_INDEX(w->elements, kTEXT_FIELD)->controlState);
  Str255 t{};
  if (field) N_TN_GETTEXT(field, t);
  s->shown.push_back(S(t));
  if (s->shoot && !s->shot) Shoot(w, &s->shot);
  const TextAnswer a = n < s->answers.size() ? s->answers[n] : TextAnswer{"", 2};
  if (field) {
    Str255 text;
    QV_PSTR_FROM_C(text, a.text.c_str());
    N_TN_SETTEXT(field, text);
  }
  QV_WIND_HIT_ELEMENT(w, i16(a.button));
  return 1;
}

}  // namespace dialog_scripts
