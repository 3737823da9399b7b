#include "records/session.h"

namespace lotmara {

DoorSession& Session() {
  static DoorSession session;
  return session;
}

}  // namespace lotmara
