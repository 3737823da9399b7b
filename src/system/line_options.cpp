// Dressing the caller's line with telnet and a character set, by setting.
#include "system/line_options.h"

#include <strings.h>

#include "system/charset_line.h"
#include "system/flow_line.h"
#include "system/host.h"
#include "system/telnet_line.h"

namespace lotmara {

namespace {
// A null value matches no word, so an unset variable can be passed straight in. Case is ignored:
// "ON" matches "on".
bool Is(const char* value, const char* word) { return value && strcasecmp(value, word) == 0; }
bool Unset(const char* value) { return value == nullptr || *value == '\0'; }
bool On(const char* v) { return Is(v, "on") || Is(v, "yes") || Is(v, "true") || Is(v, "1"); }
bool Off(const char* v) { return Is(v, "off") || Is(v, "no") || Is(v, "false") || Is(v, "0"); }
bool Utf8(const char* v) { return Is(v, "utf8") || Is(v, "utf-8"); }
bool Cp437(const char* v) { return Is(v, "cp437") || Is(v, "ibm437"); }
}  // namespace

std::string LineSettingsProblem(const char* telnetEnv, const char* charsetEnv) {
  // An empty setting passes like an unset one. Only the first bad setting is reported, telnet
  // before charset.
  if (!Unset(telnetEnv) && !On(telnetEnv) && !Off(telnetEnv))
    return std::string("LOTMARA_TELNET=") + telnetEnv + " is not a known value: use on or off";
  if (!Unset(charsetEnv) && !Utf8(charsetEnv) && !Cp437(charsetEnv) && !Is(charsetEnv, "auto"))
    return std::string("LOTMARA_CHARSET=") + charsetEnv +
           " is not a known value: use auto, cp437 or utf8";
  return "";
}

LineOptions LineOptionsFromEnv(const char* telnetEnv, const char* charsetEnv, bool telnetServer) {
  LineOptions o;
  // An unknown word is neither on nor off, so telnetServer decides: "maybe" gives telnet when it
  // is true and none when it is false.
  o.telnet = On(telnetEnv) || (telnetServer && !Off(telnetEnv));
  // Unset is auto: a code page 437 BBS client and a plain UTF-8 terminal both
  // see their boxes without a setting.
  if (Utf8(charsetEnv))
    o.charset = LineOptions::Charset::kUtf8;
  else if (Cp437(charsetEnv))
    o.charset = LineOptions::Charset::kCp437;
  else
    o.charset = LineOptions::Charset::kAuto;
  return o;
}

std::unique_ptr<Line> DecorateLine(std::unique_ptr<Line> raw, const LineOptions& options) {
  // The wrappers and the probe below need a real line, since the probe dereferences it.
  if (!raw) return raw;
  std::unique_ptr<Line> line = std::move(raw);
  if (options.telnet) line = std::make_unique<TelnetLine>(std::move(line));
  // Outside the telnet layer, so that flow control works on data telnet has already decoded.
  if (options.decodedFlowControl) line = std::make_unique<FlowLine>(std::move(line));
  bool utf8 = options.charset == LineOptions::Charset::kUtf8;
  // The probe runs through the layers built so far, and its answer decides whether the character
  // set layer is added. With kCp437 neither happens.
  if (options.charset == LineOptions::Charset::kAuto) utf8 = ProbeUtf8(*line, *TheHost().clock);
  if (utf8) line = std::make_unique<CharsetLine>(std::move(line));
  return line;
}

}  // namespace lotmara
