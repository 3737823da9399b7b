// Dressing the caller's line with telnet and a character set, by setting.
#include "system/line_options.h"

#include <strings.h>

#include "system/charset_line.h"
#include "system/flow_line.h"
#include "system/host.h"
#include "system/telnet_line.h"

namespace lotmara {

namespace {
bool Is(const char* value, const char* word) { return value && strcasecmp(value, word) == 0; }
}  // namespace

LineOptions LineOptionsFromEnv(const char* telnetEnv, const char* charsetEnv, bool socketLine) {
  LineOptions o;
  o.telnet = Is(telnetEnv, "on") || (socketLine && !Is(telnetEnv, "off"));
  if (Is(charsetEnv, "utf8") || Is(charsetEnv, "utf-8"))
    o.charset = LineOptions::Charset::kUtf8;
  else if (Is(charsetEnv, "auto"))
    o.charset = LineOptions::Charset::kAuto;
  return o;
}

std::unique_ptr<Line> DecorateLine(std::unique_ptr<Line> raw, const LineOptions& options) {
  if (!raw) return raw;
  std::unique_ptr<Line> line = std::move(raw);
  if (options.telnet) line = std::make_unique<TelnetLine>(std::move(line));
  if (options.decodedFlowControl) line = std::make_unique<FlowLine>(std::move(line));
  bool utf8 = options.charset == LineOptions::Charset::kUtf8;
  if (options.charset == LineOptions::Charset::kAuto) utf8 = ProbeUtf8(*line, *TheHost().clock);
  if (utf8) line = std::make_unique<CharsetLine>(std::move(line));
  return line;
}

}  // namespace lotmara
