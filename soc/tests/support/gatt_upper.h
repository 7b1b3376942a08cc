// Recording stand-ins of the GATT message handlers that the GATT server hands its work to:
// every call is kept as one line of text.
#pragma once

#include <string>
#include <vector>

namespace gattup {

extern std::vector<std::string> calls;
void reset();

}  // namespace gattup
