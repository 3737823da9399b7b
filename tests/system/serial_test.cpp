// The serial link over one line: the carrier-lost report.
#include <gtest/gtest.h>

#include "support/fakes.h"
#include "system/serial.h"

namespace lotmara::testing {
namespace {

class SerialTest : public DoorTest {};

// Regression: the handler prints a goodbye through the same link; reporting
// the loss again from inside it recursed until the stack ran out.
TEST_F(SerialTest, LostCarrierIsReportedOnceEvenWhenTheHandlerSends) {
  ConnectCaller();
  int reports = 0;
  SetCarrierLostHandler([&] {
    ++reports;
    SerialSend("Carrier lost ...");
  });
  SerialSend("hello");
  EXPECT_EQ(reports, 0);
  line->carrierLost = true;
  SerialSend("menu");
  SerialCharWaiting();
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(SerialCarrierLost(), 1);
}

TEST_F(SerialTest, ClosedLineReadsNothingAndHasNoCarrierToLose) {
  EXPECT_EQ(SerialReadChar(), 0);
  EXPECT_EQ(SerialCharWaiting(), 0);
  EXPECT_EQ(SerialCarrierLost(), 0);
  SerialSend("nobody hears this");
  ConnectCaller();
  Type("x");
  EXPECT_EQ(SerialCharWaiting(), 1);
  EXPECT_EQ(SerialReadChar(), 'x');
  EXPECT_EQ(SerialReadChar(), 0);
}

}  // namespace
}  // namespace lotmara::testing
