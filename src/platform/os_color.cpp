// The colour picker's scripted answers.
#include "platform/os_color.h"

#include <deque>

namespace {

// Answers each pick from a first-in, first-out queue that the script functions fill, counting
// every request, including those that find the queue empty.
struct Answer {
  bool chosen;
  OS_RGB colour;
};

std::deque<Answer>& Queue() {
  static std::deque<Answer> queue;
  return queue;
}

std::uint32_t gAsked = 0;

}  // namespace

bool OS_GET_COLOR(std::int16_t, std::int16_t, const std::uint8_t*, const OS_RGB&, OS_RGB* out) {
  ++gAsked;
  if (Queue().empty()) return false;
  const Answer a = Queue().front();
  Queue().pop_front();
  // The answer is already off the queue here, so a cancel or a null out uses it up too.
  if (!a.chosen || !out) return false;
  *out = a.colour;
  return true;
}

void OS_COLOR_SCRIPT(const OS_RGB& answer) { Queue().push_back(Answer{true, answer}); }
void OS_COLOR_SCRIPT_CANCEL() { Queue().push_back(Answer{false, OS_RGB{}}); }

void OS_COLOR_RESET() {
  Queue().clear();
  gAsked = 0;
}

std::uint32_t OS_COLOR_ASKED() { return gAsked; }
