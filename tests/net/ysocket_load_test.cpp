#include "ysocket_load.h"

namespace {

// No table of the library's own caps the objects that may live at once: 300 is past the 256
// slots an earlier design had, and far from any limit of the system.
TEST(YSocketLoad, ThreeHundredLiveObjectsEachExchangeALine) { sockettest::ExchangeALineEach(300); }

}  // namespace
