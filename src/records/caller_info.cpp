#include "records/caller_info.h"

namespace lotmara {

CallerInfo& Caller() {
  static CallerInfo caller;
  return caller;
}

}  // namespace lotmara
