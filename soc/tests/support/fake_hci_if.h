// Records of the fake hci_if_confirm (support/fake_hci_if.cpp).
#pragma once

#include <vector>

extern std::vector<void*> fake_hci_confirmed;
extern bool fake_hci_confirm_result;
