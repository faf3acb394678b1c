#pragma once

#include "app/station.h"

namespace cal::test {

// The object graph behind a station's operator actions, for tests that drive a part of it
// (a stage, the print command) directly.
class StationPeer {
 public:
  static StationCore& Core(Station& station) { return station.core_; }
};

}  // namespace cal::test
