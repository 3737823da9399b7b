#include "system/line.h"

namespace lotmara {

LineSpec LineSpecFor(int comPort, const char* lotmaraLine) {
  LineSpec s;
  s.device = "/dev/ttyS" + std::to_string(comPort > 0 ? comPort - 1 : 0);
  (void)lotmaraLine;
  return s;
}

std::unique_ptr<Line> OpenLine(const LineSpec&, std::string* error) {
  if (error) *error = "not built yet";
  return nullptr;
}

void NoteHangupSignal() {}

}  // namespace lotmara
